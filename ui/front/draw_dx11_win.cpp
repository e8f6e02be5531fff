// The overlay's Direct3D 11 renderer.
//
// [SECTION] State
// [SECTION] Device objects
// [SECTION] Buffers and projection
// [SECTION] The game's state
// [SECTION] The frame
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imgui.h"

#include "core/log.h"
#include "core/log_tags.h"
#include "ui/front/draw_dx11.h"

namespace bh::ui {
namespace {

// [SECTION] State

constexpr int kFirstVertexCapacity = 8192;
// Index buffer growth starts at twice the vertex buffer's start, and each buffer doubles from its
// start as needed.
constexpr int kFirstIndexCapacity = 16384;

// The renderer's single state. ready turns true only after every device object is made; DrawFrame
// does nothing until then.
struct Renderer {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;

  ID3D11VertexShader* vertexShader = nullptr;
  ID3D11PixelShader* pixelShader = nullptr;
  ID3D11InputLayout* inputLayout = nullptr;
  ID3D11Buffer* projection = nullptr;  // 4x4 floats; written when displaySize changes
  ID3D11SamplerState* sampler = nullptr;
  ID3D11BlendState* blend = nullptr;
  ID3D11RasterizerState* rasterizer = nullptr;
  ID3D11DepthStencilState* depthStencil = nullptr;

  ID3D11Buffer* vertices = nullptr;
  ID3D11Buffer* indices = nullptr;
  int vertexCapacity = 0, indexCapacity = 0;  // in vertices and indices
  std::vector<ImDrawVert> vertexScratch;       // the frame's draw lists, gathered for the upload
  std::vector<ImDrawIdx> indexScratch;
  // The display rect that the projection buffer holds. These start at zero, and DrawFrame rejects
  // a width or height of zero or less, so the first drawn frame always writes the projection.
  float displayX = 0, displayY = 0, displayW = 0, displayH = 0;  // what projection holds

  bool ready = false;
};

// Allocated once and never deleted here, so the renderer lives for the whole process.
Renderer& R() {
  static Renderer* renderer = new Renderer();
  return *renderer;
}

// Releases the reference if there is one and nulls the pointer, so releasing twice, or releasing a
// slot that was never filled, does nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

std::uint64_t Now() {
  // The counter's frequency is read once. Each tick is then scaled to nanoseconds, and only
  // differences of Now are used for timings.
  static const double nsPerTick = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint64_t>(static_cast<double>(counter.QuadPart) * nsPerTick);
}

// [SECTION] Device objects

// Vertex colour times the texture; the projection is stored row by row and
// read by the shader as columns, hence mul(projection, position).
constexpr char kVertexShader[] = R"(
cbuffer Projection : register(b0) { float4x4 projection; };
struct VertexIn { float2 position : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
struct PixelIn { float4 position : SV_POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
PixelIn main(VertexIn v) {
  PixelIn p;
  p.position = mul(projection, float4(v.position.xy, 0.f, 1.f));
  p.colour = v.colour;
  p.uv = v.uv;
  return p;
})";

constexpr char kPixelShader[] = R"(
struct PixelIn { float4 position : SV_POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
sampler glyphSampler : register(s0);
Texture2D glyphTexture : register(t0);
float4 main(PixelIn p) : SV_Target { return p.colour * glyphTexture.Sample(glyphSampler, p.uv); })";

// On failure the compiler's message, or "no message", is logged and null is returned. The error
// blob is released on both paths, and only a successful compile returns code the caller must
// release.
ID3DBlob* Compile(const char* source, std::size_t size, const char* profile) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = D3DCompile(source, size, nullptr, nullptr, nullptr, "main", profile, 0, 0, &code, &errors);
  if (FAILED(hr)) {
    core::LogError(tag::kOverlay, "shader ({}) does not compile (0x{:08X}): {}", profile,
                   static_cast<std::uint32_t>(hr),
                   errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no message");
    SafeRelease(code);
  }
  SafeRelease(errors);
  return code;
}

bool MakeDeviceObjects(Renderer& r) {
  // The size excludes the string's terminating null.
  ID3DBlob* vs = Compile(kVertexShader, sizeof kVertexShader - 1, "vs_4_0");
  if (!vs) return false;
  bool ok = SUCCEEDED(r.device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr,
                                                   &r.vertexShader));
  // The offsets are taken from ImDrawVert, so the layout follows ImGui's vertex struct. The
  // semantic names match the vertex shader's inputs. The packed 32-bit colour is read as
  // R8G8B8A8_UNORM, so the shader sees each channel as 0 to 1.
  const D3D11_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, offsetof(ImDrawVert, pos), D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, offsetof(ImDrawVert, uv), D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, offsetof(ImDrawVert, col), D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ok = ok && SUCCEEDED(r.device->CreateInputLayout(layout, 3, vs->GetBufferPointer(), vs->GetBufferSize(),
                                                   &r.inputLayout));
  // The bytecode is needed only for the shader and the input layout, so it is released once both
  // are made or have failed.
  vs->Release();
  if (!ok) return false;

  ID3DBlob* ps = Compile(kPixelShader, sizeof kPixelShader - 1, "ps_4_0");
  if (!ps) return false;
  ok = SUCCEEDED(r.device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &r.pixelShader));
  ps->Release();
  if (!ok) return false;

  // Holds the 4x4 projection (64 bytes). Upload writes it only when the display rect changes.
  D3D11_BUFFER_DESC constants{};
  constants.ByteWidth = sizeof(float[4][4]);
  constants.Usage = D3D11_USAGE_DEFAULT;
  constants.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  // Each step returns false at the first object that cannot be made. DrawInit then logs and leaves
  // ready false.
  if (FAILED(r.device->CreateBuffer(&constants, nullptr, &r.projection))) return false;

  D3D11_SAMPLER_DESC sampler{};
  // Linear filtering with wrapped addressing, used for the font atlas and any other texture that a
  // draw command names.
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  if (FAILED(r.device->CreateSamplerState(&sampler, &r.sampler))) return false;

  // Straight alpha over the game's picture; the destination's alpha keeps
  // what the game wrote, weighted as the colour is.
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0].BlendEnable = TRUE;
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (FAILED(r.device->CreateBlendState(&blend, &r.blend))) return false;

  D3D11_RASTERIZER_DESC rasterizer{};
  rasterizer.FillMode = D3D11_FILL_SOLID;
  // No culling, so triangles are drawn whichever way they wind. Scissoring is on because Submit
  // sets a clip rectangle before each draw.
  rasterizer.CullMode = D3D11_CULL_NONE;
  rasterizer.ScissorEnable = TRUE;
  rasterizer.DepthClipEnable = TRUE;
  if (FAILED(r.device->CreateRasterizerState(&rasterizer, &r.rasterizer))) return false;

  D3D11_DEPTH_STENCIL_DESC depth{};
  // Depth testing is off, and BindPipeline binds no depth view, so the overlay lands over the
  // game's picture whatever depth it holds.
  depth.DepthEnable = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
  depth.FrontFace.StencilFailOp = depth.FrontFace.StencilDepthFailOp = depth.FrontFace.StencilPassOp =
      D3D11_STENCIL_OP_KEEP;
  depth.FrontFace.StencilFunc = D3D11_COMPARISON_ALWAYS;
  depth.BackFace = depth.FrontFace;
  if (FAILED(r.device->CreateDepthStencilState(&depth, &r.depthStencil))) return false;

  core::LogInfo(tag::kOverlay, "renderer ready");
  return true;
}

// [SECTION] Buffers and projection

int Grown(int capacity, int needed, int first) {
  // Starts from the larger of the current capacity and the first size, then doubles. For example,
  // capacity 0, first 8192 and 20000 vertices needed give 8192, 16384 and then 32768.
  int grown = std::max(capacity, first);
  while (grown < needed) grown *= 2;
  return grown;
}

// Keeps a buffer that is already big enough. When more is needed, the new buffer is created before
// the old one is released, so a failed create leaves the old buffer and its capacity in place.
// Capacity never shrinks.
bool EnsureBuffer(ID3D11Buffer*& buffer, int& capacity, int needed, int first, UINT elementSize, UINT bind) {
  if (buffer && capacity >= needed) return true;
  const int grown = Grown(capacity, needed, first);
  D3D11_BUFFER_DESC desc{};
  // Default usage, not dynamic: the data arrives through UpdateSubresource, as the comment on
  // Upload explains.
  desc.ByteWidth = static_cast<UINT>(grown) * elementSize;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  ID3D11Buffer* made = nullptr;
  if (FAILED(R().device->CreateBuffer(&desc, nullptr, &made)) || !made) return false;
  SafeRelease(buffer);
  buffer = made;
  capacity = grown;
  return true;
}

// The draw lists are gathered into one block each for vertices and indices
// and handed over with one UpdateSubresource each. A WRITE_DISCARD map of a
// dynamic buffer waits under Wine for the device's command thread to catch
// up with the game's frame (3 to 12 ms a frame in the overlay benchmark);
// UpdateSubresource copies the data and returns (about 20 us for the menu).
bool Upload(Renderer& r, const ImDrawData& data) {
  if (!EnsureBuffer(r.vertices, r.vertexCapacity, data.TotalVtxCount, kFirstVertexCapacity, sizeof(ImDrawVert),
                    D3D11_BIND_VERTEX_BUFFER) ||
      !EnsureBuffer(r.indices, r.indexCapacity, data.TotalIdxCount, kFirstIndexCapacity, sizeof(ImDrawIdx),
                    D3D11_BIND_INDEX_BUFFER))
    return false;
  // The scratch vectors are resized to the frame's totals and keep their memory from frame to
  // frame.
  r.vertexScratch.resize(static_cast<std::size_t>(data.TotalVtxCount));
  r.indexScratch.resize(static_cast<std::size_t>(data.TotalIdxCount));
  ImDrawVert* vertex = r.vertexScratch.data();
  ImDrawIdx* index = r.indexScratch.data();
  // The lists are concatenated in draw-data order, and Submit relies on this same order to find
  // each list's base index and base vertex.
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    std::memcpy(vertex, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    std::memcpy(index, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    vertex += list->VtxBuffer.Size;
    index += list->IdxBuffer.Size;
  }
  // The box is a byte range along the buffer (left, top, front, right, bottom, back), so only this
  // frame's bytes are copied, not the whole capacity.
  const D3D11_BOX vertexBox{0, 0, 0, static_cast<UINT>(r.vertexScratch.size() * sizeof(ImDrawVert)), 1, 1};
  const D3D11_BOX indexBox{0, 0, 0, static_cast<UINT>(r.indexScratch.size() * sizeof(ImDrawIdx)), 1, 1};
  r.context->UpdateSubresource(r.vertices, 0, &vertexBox, r.vertexScratch.data(), 0, 0);
  r.context->UpdateSubresource(r.indices, 0, &indexBox, r.indexScratch.data(), 0, 0);

  const float x = data.DisplayPos.x, y = data.DisplayPos.y, w = data.DisplaySize.x, h = data.DisplaySize.y;
  // Exact float comparison is enough here: any change in the display rect rewrites the projection
  // once.
  if (x != r.displayX || y != r.displayY || w != r.displayW || h != r.displayH) {
    const float left = x, right = x + w, top = y, bottom = y + h;
    // This maps the display rect to clip space. For example, at origin 0,0 with size 1920x1080,
    // pixel (0,0) goes to (-1, 1) and pixel (1920,1080) goes to (1, -1), so y points down as in
    // ImGui.
    const float projection[4][4] = {
        {2.0f / (right - left), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (top - bottom), 0.0f, 0.0f},
        {0.0f, 0.0f, 0.5f, 0.0f},
        {(right + left) / (left - right), (top + bottom) / (bottom - top), 0.5f, 1.0f},
    };
    r.context->UpdateSubresource(r.projection, 0, nullptr, projection, 0, 0);
    r.displayX = x, r.displayY = y, r.displayW = w, r.displayH = h;
  }
  return true;
}

// [SECTION] The game's state

// What is read before drawing and set back after: exactly what BindPipeline
// changes. Hull and domain shaders are cleared for the overlay's draws and
// not restored (a game binds them for each draw that tessellates).
// (Swapping a whole ID3DDeviceContextState in and out, two calls a frame,
// cost 70-90 us a frame under Wine against 25-65 us for these reads and
// writes: the device re-emits its entire state on each swap.)
constexpr UINT kMaxClassInstances = 256;
// The counts start at each array's capacity, because the Get calls read them as room available and
// write back how many were bound.
struct SavedState {
  UINT scissorCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
  UINT viewportCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
  D3D11_RECT scissors[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
  D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depthTarget = nullptr;
  ID3D11RasterizerState* rasterizer = nullptr;
  ID3D11BlendState* blend = nullptr;
  FLOAT blendFactor[4];
  UINT sampleMask = 0;
  ID3D11DepthStencilState* depthStencil = nullptr;
  UINT stencilRef = 0;
  ID3D11ShaderResourceView* texture = nullptr;
  ID3D11SamplerState* sampler = nullptr;
  ID3D11PixelShader* pixelShader = nullptr;
  ID3D11VertexShader* vertexShader = nullptr;
  ID3D11GeometryShader* geometryShader = nullptr;
  UINT psInstanceCount = kMaxClassInstances, vsInstanceCount = kMaxClassInstances, gsInstanceCount = kMaxClassInstances;
  ID3D11ClassInstance* psInstances[kMaxClassInstances];
  ID3D11ClassInstance* vsInstances[kMaxClassInstances];
  ID3D11ClassInstance* gsInstances[kMaxClassInstances];
  ID3D11Buffer* constants = nullptr;
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  ID3D11Buffer* indexBuffer = nullptr;
  DXGI_FORMAT indexFormat{};
  UINT indexOffset = 0;
  ID3D11Buffer* vertexBuffer = nullptr;
  UINT vertexStride = 0, vertexOffset = 0;
  ID3D11InputLayout* inputLayout = nullptr;
};

// Each Get call adds a reference to every interface it returns, and RestoreState drops these
// references.
void SaveState(ID3D11DeviceContext* c, SavedState& s) {
  c->RSGetScissorRects(&s.scissorCount, s.scissors);
  c->RSGetViewports(&s.viewportCount, s.viewports);
  c->OMGetRenderTargets(1, &s.target, &s.depthTarget);
  c->RSGetState(&s.rasterizer);
  c->OMGetBlendState(&s.blend, s.blendFactor, &s.sampleMask);
  c->OMGetDepthStencilState(&s.depthStencil, &s.stencilRef);
  c->PSGetShaderResources(0, 1, &s.texture);
  c->PSGetSamplers(0, 1, &s.sampler);
  c->PSGetShader(&s.pixelShader, s.psInstances, &s.psInstanceCount);
  c->VSGetShader(&s.vertexShader, s.vsInstances, &s.vsInstanceCount);
  c->GSGetShader(&s.geometryShader, s.gsInstances, &s.gsInstanceCount);
  c->VSGetConstantBuffers(0, 1, &s.constants);
  c->IAGetPrimitiveTopology(&s.topology);
  c->IAGetIndexBuffer(&s.indexBuffer, &s.indexFormat, &s.indexOffset);
  c->IAGetVertexBuffers(0, 1, &s.vertexBuffer, &s.vertexStride, &s.vertexOffset);
  c->IAGetInputLayout(&s.inputLayout);
}

void ReleaseInstances(ID3D11ClassInstance** instances, UINT count) {
  for (UINT i = 0; i < count; ++i) SafeRelease(instances[i]);
}

// Everything is bound back first and released afterwards, so the game's objects keep a reference
// while they are rebound.
void RestoreState(ID3D11DeviceContext* c, SavedState& s) {
  c->RSSetScissorRects(s.scissorCount, s.scissors);
  c->RSSetViewports(s.viewportCount, s.viewports);
  c->OMSetRenderTargets(1, &s.target, s.depthTarget);
  c->RSSetState(s.rasterizer);
  c->OMSetBlendState(s.blend, s.blendFactor, s.sampleMask);
  c->OMSetDepthStencilState(s.depthStencil, s.stencilRef);
  c->PSSetShaderResources(0, 1, &s.texture);
  c->PSSetSamplers(0, 1, &s.sampler);
  c->PSSetShader(s.pixelShader, s.psInstances, s.psInstanceCount);
  c->VSSetShader(s.vertexShader, s.vsInstances, s.vsInstanceCount);
  c->GSSetShader(s.geometryShader, s.gsInstances, s.gsInstanceCount);
  c->VSSetConstantBuffers(0, 1, &s.constants);
  c->IASetPrimitiveTopology(s.topology);
  c->IASetIndexBuffer(s.indexBuffer, s.indexFormat, s.indexOffset);
  c->IASetVertexBuffers(0, 1, &s.vertexBuffer, &s.vertexStride, &s.vertexOffset);
  c->IASetInputLayout(s.inputLayout);
  SafeRelease(s.target);
  SafeRelease(s.depthTarget);
  SafeRelease(s.rasterizer);
  SafeRelease(s.blend);
  SafeRelease(s.depthStencil);
  SafeRelease(s.texture);
  SafeRelease(s.sampler);
  SafeRelease(s.pixelShader);
  SafeRelease(s.vertexShader);
  SafeRelease(s.geometryShader);
  ReleaseInstances(s.psInstances, s.psInstanceCount);
  ReleaseInstances(s.vsInstances, s.vsInstanceCount);
  ReleaseInstances(s.gsInstances, s.gsInstanceCount);
  SafeRelease(s.constants);
  SafeRelease(s.indexBuffer);
  SafeRelease(s.vertexBuffer);
  SafeRelease(s.inputLayout);
}

// Binds what the overlay draws with (the textures and scissors go with
// each draw).
void BindPipeline(Renderer& r, const ImDrawData& data, ID3D11RenderTargetView* target) {
  ID3D11DeviceContext* c = r.context;
  c->OMSetRenderTargets(1, &target, nullptr);
  c->IASetInputLayout(r.inputLayout);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  const UINT stride = sizeof(ImDrawVert), offset = 0;
  c->IASetVertexBuffers(0, 1, &r.vertices, &stride, &offset);
  // The index format follows the size of ImDrawIdx: 16-bit indices give R16_UINT, and 32-bit
  // indices give R32_UINT.
  c->IASetIndexBuffer(r.indices, sizeof(ImDrawIdx) == 2 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT, 0);
  c->VSSetShader(r.vertexShader, nullptr, 0);
  c->VSSetConstantBuffers(0, 1, &r.projection);
  // Geometry, hull and domain shaders are cleared so the overlay's triangles go straight from the
  // vertex shader to the pixel shader.
  c->GSSetShader(nullptr, nullptr, 0);
  c->HSSetShader(nullptr, nullptr, 0);
  c->DSSetShader(nullptr, nullptr, 0);
  c->PSSetShader(r.pixelShader, nullptr, 0);
  c->PSSetSamplers(0, 1, &r.sampler);
  const float blendFactor[4] = {0, 0, 0, 0};
  // The blend factor is unused by the blend state, and the mask enables every sample.
  c->OMSetBlendState(r.blend, blendFactor, 0xFFFFFFFFu);
  c->OMSetDepthStencilState(r.depthStencil, 0);
  c->RSSetState(r.rasterizer);
  // The viewport starts at 0,0 of the target and covers the display size, with depth 0 to 1.
  D3D11_VIEWPORT viewport{};
  viewport.Width = data.DisplaySize.x;
  viewport.Height = data.DisplaySize.y;
  viewport.MaxDepth = 1.0f;
  c->RSSetViewports(1, &viewport);
}

// [SECTION] The frame

void Submit(Renderer& r, const ImDrawData& data) {
  ID3D11DeviceContext* c = r.context;
  // Because Upload packed the lists back to back, each list's indices start at indexBase and its
  // vertices at vertexBase. DrawIndexed's base vertex then shifts the list's own indices onto its
  // vertices.
  int indexBase = 0, vertexBase = 0;
  ID3D11ShaderResourceView* boundTexture = nullptr;
  const ImVec2 origin = data.DisplayPos;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    for (const ImDrawCmd& command : list->CmdBuffer) {
      if (command.UserCallback) {
        // The overlay registers none; a reset request needs nothing here,
        // since nothing else binds state between our draws.
        if (command.UserCallback != ImDrawCallback_ResetRenderState) command.UserCallback(list, &command);
        continue;
      }
      // ImGui's clip rectangles are in display coordinates, so DisplayPos is subtracted to get
      // target pixels. For example, a clip x of 110 with DisplayPos x 100 gives 10.
      const float left = command.ClipRect.x - origin.x, top = command.ClipRect.y - origin.y;
      const float right = command.ClipRect.z - origin.x, bottom = command.ClipRect.w - origin.y;
      // A clip rectangle with no area draws nothing, so the command is skipped without a draw
      // call.
      if (right <= left || bottom <= top) continue;
      const D3D11_RECT scissor = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                                  static_cast<LONG>(bottom)};
      c->RSSetScissorRects(1, &scissor);
      auto* texture = reinterpret_cast<ID3D11ShaderResourceView*>(command.GetTexID());
      // The texture is rebound only when it changes between commands, so a run of commands on the
      // font atlas binds it once.
      if (texture != boundTexture) {
        c->PSSetShaderResources(0, 1, &texture);
        boundTexture = texture;
      }
      c->DrawIndexed(command.ElemCount, command.IdxOffset + static_cast<UINT>(indexBase),
                     static_cast<INT>(command.VtxOffset) + vertexBase);
    }
    // The bases move past this list's data only after all of its commands have been drawn.
    indexBase += list->IdxBuffer.Size;
    vertexBase += list->VtxBuffer.Size;
  }
}

}  // namespace

bool DrawInit(ID3D11Device* device, ID3D11DeviceContext* context) {
  Renderer& r = R();
  // A second call after success does nothing and returns true.
  if (r.ready) return true;
  r.device = device;
  r.context = context;
  if (!MakeDeviceObjects(r)) {
    core::LogError(tag::kOverlay, "renderer: a device object could not be made");
    return false;
  }
  r.ready = true;
  return true;
}

void DrawFrame(const ImDrawData& data, ID3D11RenderTargetView* target, DrawTimings& timings) {
  Renderer& r = R();
  timings = {};
  // Drawing stops before any device work when the renderer is not ready, the display is empty, or
  // there are no vertices. The timings stay zero in each of these cases.
  if (!r.ready || data.DisplaySize.x <= 0 || data.DisplaySize.y <= 0 || data.TotalVtxCount == 0) return;
  const std::uint64_t start = Now();
  // A failed buffer create returns here before the game's state is touched, so there is nothing to
  // restore.
  if (!Upload(r, data)) return;
  const std::uint64_t uploaded = Now();

  // Render thread only; 6 KB of class instance slots, kept off the stack.
  static SavedState* saved = new SavedState();
  *saved = SavedState();
  // The fresh SavedState has just reset the in/out counts to full capacity, which each Get call
  // needs.
  SaveState(r.context, *saved);
  BindPipeline(r, data, target);
  const std::uint64_t bound = Now();
  Submit(r, data);
  const std::uint64_t submitted = Now();
  RestoreState(r.context, *saved);

  timings.uploadNs = uploaded - start;
  timings.submitNs = submitted - bound;
  // The state time adds the save and bind step to the restore step, leaving out the upload and
  // submit time between them.
  timings.stateNs = (bound - uploaded) + (Now() - submitted);
}

}  // namespace bh::ui
