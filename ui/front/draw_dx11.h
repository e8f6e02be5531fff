// The overlay's Direct3D 11 renderer: draws Dear ImGui's draw data over the
// game's frame with the least device work a frame.
//
// Offers: DrawInit, DrawFrame (each draw command's texture id is a shader
// resource view).
// Needs: the game's device and immediate context; D3DCompile for its two
// shaders (once).
// Threads: the render thread, inside Present.
//
// Per frame: the vertices and indices are handed over with one
// UpdateSubresource each (buffers grown geometrically, never shrunk); the
// projection is written only when the display size changes; the game's
// pipeline state is read and restored once, exactly what the overlay
// changes. Draw data with no vertices submits nothing.
#pragma once

#include <cstdint>

struct ImDrawData;
struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;

namespace bh::ui {

// Where the Direct3D time of one frame went, in nanoseconds.
struct DrawTimings {
  std::uint64_t uploadNs = 0;  // growing and filling the buffers, the projection
  std::uint64_t stateNs = 0;   // reading the game's state, binding ours, restoring the game's
  std::uint64_t submitNs = 0;  // scissors, textures and draw calls
};

// Makes the shaders, the input layout, the states and the constant buffer;
// false (with an error line) when one cannot be made.
bool DrawInit(ID3D11Device* device, ID3D11DeviceContext* context);

// Draws data into target. Does nothing before DrawInit, for an empty
// display or for draw data without vertices.
void DrawFrame(const ImDrawData& data, ID3D11RenderTargetView* target, DrawTimings& timings);

}  // namespace bh::ui
