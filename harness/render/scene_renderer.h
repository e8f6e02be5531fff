// Draws a Scene (scene.h) with Direct3D 11: flat-shaded boxes and pyramids
// lit by one sun, seen from the scene's camera with the same view and
// projection as the game's ProjectWorldLocationToScreen, then the bars in
// screen space. Render thread only.
#pragma once

#include <d3d11.h>

#include "scene.h"

namespace standin {

class SceneRenderer {
 public:
  // Compiles the shaders and builds the meshes; false when that failed.
  bool Init(ID3D11Device* device);
  void Release();
  ~SceneRenderer() { Release(); }

  // Clears target to the scene's sky and draws the scene into it
  // (width x height); leaves target bound for whatever draws next.
  void Draw(ID3D11DeviceContext* context, ID3D11RenderTargetView* target, int width, int height, const Scene& scene);

 private:
  enum Mesh { kBox, kPyramid };
  struct Drawing;  // the frame's camera and state
  void DrawCharacter(Drawing& d, const SceneItem& item);
  void DrawGround(Drawing& d, const SceneItem& item);
  void DrawSavePoint(Drawing& d, const SceneItem& item);
  void DrawWeapon(Drawing& d, const SceneItem& item);
  void DrawOriented(Drawing& d, const SceneItem& item);
  // A mesh scaled (full sizes), turned by yaw then pitched, standing at (x, y, z).
  void DrawPart(Drawing& d, Mesh mesh, const float at[3], float yaw, float pitch, const float size[3],
                const float colour[3], float pattern = 0);
  // A flat rectangle in pixels, unlit.
  void DrawRect(Drawing& d, float x, float y, float w, float h, const float colour[3], float alpha = 1);
  void DrawBar(Drawing& d, float x, float y, float w, float h, float fraction, const float fill[3]);
  bool EnsureDepth(int width, int height);

  ID3D11Device* device_ = nullptr;
  ID3D11VertexShader* vs_ = nullptr;
  ID3D11PixelShader* ps_ = nullptr;
  ID3D11InputLayout* layout_ = nullptr;
  ID3D11Buffer* vertices_ = nullptr;
  ID3D11Buffer* constants_ = nullptr;
  ID3D11RasterizerState* raster_ = nullptr;
  ID3D11DepthStencilState* depthOn_ = nullptr;
  ID3D11DepthStencilState* depthOff_ = nullptr;
  ID3D11BlendState* blend_ = nullptr;
  ID3D11Texture2D* depth_ = nullptr;
  ID3D11DepthStencilView* depthView_ = nullptr;
  int depthWidth_ = 0, depthHeight_ = 0;
  unsigned boxCount_ = 0, pyramidFirst_ = 0, pyramidCount_ = 0, quadFirst_ = 0;
};

}  // namespace standin
