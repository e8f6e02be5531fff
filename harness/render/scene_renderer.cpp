/*
 * Draws a Scene with Direct3D 11. Init compiles one shader pair and builds a single immutable
 * vertex buffer holding a box, a pyramid and a quad. Draw clears to the sky, builds the camera's
 * view-projection into a Drawing and turns each item into scaled, rotated boxes or pyramids. Every
 * part rewrites the one dynamic constant buffer just before its own draw call, so parts go out
 * strictly one after another on the given context. After the 3D items, depth is switched off and
 * alpha blending on for screen-space rectangles: enemy bars, the pause dimming and the HUD bars.
 */
#include "scene_renderer.h"

#include <d3dcompiler.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace standin {
namespace {

constexpr float kRad = 3.14159265358979323846f / 180.0f;
// Near and far planes in centimetres; the projection in Draw maps kNear to depth 0 and kFar to
// depth 1.
constexpr float kNear = 10.0f, kFar = 200000.0f;

// Vectors multiply row_major matrices on the left, as Mat does. For the checker, (cell.x + cell.y)
// * 0.5 has a fractional part of 0.5 when the sum is odd and 0 when even, so odd cells are
// darkened by 0.84. Lit parts are scaled by 0.62 to 1.0 against a fixed sun.
const char kShader[] = R"(
cbuffer Draw : register(b0) {
  row_major float4x4 toClip;
  row_major float4x4 toWorld;
  row_major float4x4 toNormal;
  float4 colour;  // rgb, alpha
  float4 params;  // x: lit, y: checker cell size (0: none)
};
struct VIn { float3 p : POSITION; float3 n : NORMAL; };
struct VOut { float4 pos : SV_Position; float3 n : NORMAL; float3 w : TEXCOORD0; };
VOut vs(VIn i) {
  VOut o;
  o.pos = mul(float4(i.p, 1), toClip);
  o.w = mul(float4(i.p, 1), toWorld).xyz;
  o.n = mul(float4(i.n, 0), toNormal).xyz;
  return o;
}
float4 ps(VOut i) : SV_Target {
  float3 c = colour.rgb;
  if (params.y > 0) {
    float2 cell = floor(i.w.xy / params.y);
    float half = (cell.x + cell.y) * 0.5;  // Wine's compiler has neither fmod nor frac
    if (half - floor(half) > 0.25) c *= 0.84;
  }
  if (params.x > 0) {
    float3 sun = normalize(float3(-0.35, 0.45, 0.82));
    c *= 0.62 + 0.38 * saturate(dot(normalize(i.n), sun));
  }
  return float4(c, colour.a);
}
)";

// Matches the input layout in Init: POSITION at byte 0, NORMAL at byte 12, a 24-byte stride.
struct Vertex {
  float p[3], n[3];
};

struct Mat {
  float m[4][4];
};

// Row-vector product r = a * b, so a is applied first: Mul(world, viewProj) places a part and then
// projects it.
Mat Mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Must match cbuffer Draw field for field: three 64-byte matrices and two float4 make 224 bytes, a
// multiple of 16 as constant buffers require.
struct Constants {
  Mat toClip, toWorld, toNormal;
  float colour[4];
  float params[4];
};

// One flat normal from (b - a) x (c - a) for all three vertices; swapping any two points flips it.
void AddFace(std::vector<Vertex>& v, const float (&a)[3], const float (&b)[3], const float (&c)[3]) {
  float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float& x : n) x /= len;
  for (const float* p : {a, b, c}) v.push_back({{p[0], p[1], p[2]}, {n[0], n[1], n[2]}});
}

// A box -0.5..0.5 across, 0..1 high; a pyramid on the same base; a unit quad.
void BuildMeshes(std::vector<Vertex>& v, unsigned& boxCount, unsigned& pyramidFirst, unsigned& pyramidCount,
                 unsigned& quadFirst) {
  const float h = 0.5f;
  float c[8][3];
  // Corner i takes x from bit 0, y from bit 1 and the top from bit 2: corner 6 is (-0.5, 0.5, 1).
  for (int i = 0; i < 8; ++i) {
    c[i][0] = (i & 1) ? h : -h;
    c[i][1] = (i & 2) ? h : -h;
    c[i][2] = (i & 4) ? 1.0f : 0.0f;
  }
  // Each face as two triangles, wound so the cross product points outwards.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // 6 faces of 2 triangles of 3 vertices: the box is vertices 0 to 35, so boxCount is 36.
  for (const auto& f : faces) {
    AddFace(v, c[f[0]], c[f[1]], c[f[2]]);
    AddFace(v, c[f[0]], c[f[2]], c[f[3]]);
  }
  boxCount = static_cast<unsigned>(v.size());
  pyramidFirst = boxCount;
  const float apex[3] = {0, 0, 1};
  // The pyramid's base is the box's bottom face, then four sides to the apex: 6 triangles,
  // vertices 36 to 53.
  AddFace(v, c[0], c[2], c[3]);
  AddFace(v, c[0], c[3], c[1]);
  AddFace(v, c[0], c[1], apex);
  AddFace(v, c[1], c[3], apex);
  AddFace(v, c[3], c[2], apex);
  AddFace(v, c[2], c[0], apex);
  pyramidCount = static_cast<unsigned>(v.size()) - pyramidFirst;
  // The quad is vertices 54 to 59, spanning 0..1 in x and y at z 0; DrawRect draws exactly these
  // 6.
  quadFirst = static_cast<unsigned>(v.size());
  const float q[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  AddFace(v, q[0], q[1], q[2]);
  AddFace(v, q[2], q[1], q[3]);
}

// Nulls the pointer after releasing it, so Release can run again and EnsureDepth can rebuild.
template <typename T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

struct SceneRenderer::Drawing {
  ID3D11DeviceContext* context;
  Mat viewProj;
  SceneCamera camera;
  int width, height;
  // The game's projection: x forward, y right, z up; false behind the camera.
  bool Project(float x, float y, float z, float& sx, float& sy) const {
    float cy = std::cos(camera.yaw * kRad), syw = std::sin(camera.yaw * kRad);
    float cp = std::cos(camera.pitch * kRad), sp = std::sin(camera.pitch * kRad);
    float dx = x - camera.x, dy = y - camera.y, dz = z - camera.z;
    // Forward, right and up are the camera axes, the same three that form the columns of turn in
    // Draw.
    float forward = dx * cp * cy + dy * cp * syw + dz * sp;
    float right = -dx * syw + dy * cy;
    float up = -dx * sp * cy - dy * sp * syw + dz * cp;
    if (forward <= 1e-3f) return false;
    // For a width of 1280 and a fov of 90, scale is 640: a point 1000 forward and 500 right lands
    // at sx = 640 + 0.5 * 640 = 960.
    float scale = (width / 2.0f) / std::tan(camera.fovDegrees / 2.0f * kRad);
    sx = width / 2.0f + right / forward * scale;
    sy = height / 2.0f - up / forward * scale;
    return true;
  }
};

// When false is returned the renderer is unusable; if vs_ stayed null, Draw only clears to the
// sky.
bool SceneRenderer::Init(ID3D11Device* device) {
  device_ = device;
  ID3DBlob* vsCode = nullptr;
  ID3DBlob* psCode = nullptr;
  ID3DBlob* errors = nullptr;
  // sizeof - 1 leaves out the terminating null; the pixel shader is compiled only after the vertex
  // shader succeeds.
  bool ok = SUCCEEDED(D3DCompile(kShader, sizeof kShader - 1, "scene", nullptr, nullptr, "vs", "vs_4_0", 0, 0, &vsCode,
                                 &errors)) &&
            SUCCEEDED(D3DCompile(kShader, sizeof kShader - 1, "scene", nullptr, nullptr, "ps", "ps_4_0", 0, 0, &psCode,
                                 &errors));
  if (errors) {
    OutputDebugStringA(static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (ok) {
    ok = SUCCEEDED(device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs_)) &&
         SUCCEEDED(device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &ps_));
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // The layout is checked against the vertex shader's input signature, so it needs vsCode, which
    // is released just below.
    ok = ok && SUCCEEDED(device->CreateInputLayout(elements, 2, vsCode->GetBufferPointer(), vsCode->GetBufferSize(),
                                                   &layout_));
  }
  if (vsCode) vsCode->Release();
  if (psCode) psCode->Release();
  if (!ok) return false;

  std::vector<Vertex> mesh;
  BuildMeshes(mesh, boxCount_, pyramidFirst_, pyramidCount_, quadFirst_);
  D3D11_BUFFER_DESC vb{};
  // 60 vertices of 24 bytes, 1440 bytes, uploaded once and never changed.
  vb.ByteWidth = static_cast<UINT>(mesh.size() * sizeof(Vertex));
  vb.Usage = D3D11_USAGE_IMMUTABLE;
  vb.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA data{mesh.data(), 0, 0};
  D3D11_BUFFER_DESC cb{};
  cb.ByteWidth = sizeof(Constants);
  // Dynamic and CPU-writable: each part maps it with WRITE_DISCARD and fills it whole.
  cb.Usage = D3D11_USAGE_DYNAMIC;
  cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  cb.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  // No culling: box windings do not matter, and DrawRect's negative y scale mirrors the quad,
  // reversing its winding.
  rd.CullMode = D3D11_CULL_NONE;
  rd.DepthClipEnable = TRUE;
  D3D11_DEPTH_STENCIL_DESC on{};
  on.DepthEnable = TRUE;
  on.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  on.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
  // Zero-filled: depth testing and depth writes are off, for the screen-space rectangles.
  D3D11_DEPTH_STENCIL_DESC off{};
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0].BlendEnable = TRUE;
  bd.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  bd.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
  bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  // Stops at the first failure; objects created before it stay set until Release.
  return SUCCEEDED(device->CreateBuffer(&vb, &data, &vertices_)) &&
         SUCCEEDED(device->CreateBuffer(&cb, nullptr, &constants_)) &&
         SUCCEEDED(device->CreateRasterizerState(&rd, &raster_)) &&
         SUCCEEDED(device->CreateDepthStencilState(&on, &depthOn_)) &&
         SUCCEEDED(device->CreateDepthStencilState(&off, &depthOff_)) &&
         SUCCEEDED(device->CreateBlendState(&bd, &blend_));
}

void SceneRenderer::Release() {
  Drop(vs_);
  Drop(ps_);
  Drop(layout_);
  Drop(vertices_);
  Drop(constants_);
  Drop(raster_);
  Drop(depthOn_);
  Drop(depthOff_);
  Drop(blend_);
  Drop(depthView_);
  Drop(depth_);
}

bool SceneRenderer::EnsureDepth(int width, int height) {
  // The depth buffer is kept while the size is unchanged.
  if (depthView_ && depthWidth_ == width && depthHeight_ == height) return true;
  Drop(depthView_);
  Drop(depth_);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  // On failure the size is not recorded and depthView_ is null, so the next frame tries again.
  if (FAILED(device_->CreateTexture2D(&desc, nullptr, &depth_)) ||
      FAILED(device_->CreateDepthStencilView(depth_, nullptr, &depthView_)))
    return false;
  depthWidth_ = width;
  depthHeight_ = height;
  return true;
}

void SceneRenderer::Draw(ID3D11DeviceContext* context, ID3D11RenderTargetView* target, int width, int height,
                         const Scene& scene) {
  const float sky[4] = {scene.sky[0], scene.sky[1], scene.sky[2], 1.0f};
  context->ClearRenderTargetView(target, sky);
  // Without shaders, a size or a depth buffer the frame is the sky colour alone.
  if (!vs_ || width <= 0 || height <= 0 || !EnsureDepth(width, height)) {
    context->OMSetRenderTargets(1, &target, nullptr);
    return;
  }
  // Cleared to 1.0, the far plane, so with LESS_EQUAL the first part drawn at any pixel always
  // passes.
  context->ClearDepthStencilView(depthView_, D3D11_CLEAR_DEPTH, 1.0f, 0);
  context->OMSetRenderTargets(1, &target, depthView_);
  D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  context->RSSetViewports(1, &viewport);
  context->RSSetState(raster_);
  context->IASetInputLayout(layout_);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  UINT stride = sizeof(Vertex), offset = 0;
  context->IASetVertexBuffers(0, 1, &vertices_, &stride, &offset);
  context->VSSetShader(vs_, nullptr, 0);
  context->PSSetShader(ps_, nullptr, 0);
  context->VSSetConstantBuffers(0, 1, &constants_);
  context->PSSetConstantBuffers(0, 1, &constants_);
  context->OMSetDepthStencilState(depthOn_, 0);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);

  // The view and projection ProjectWorldLocationToScreen uses (horizontal fov).
  const SceneCamera& cam = scene.camera;
  float cy = std::cos(cam.yaw * kRad), sy = std::sin(cam.yaw * kRad);
  float cp = std::cos(cam.pitch * kRad), sp = std::sin(cam.pitch * kRad);
  Mat move{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-cam.x, -cam.y, -cam.z, 1}}};
  // Its columns are right, up and forward, so view space has x right, y up and z forward.
  Mat turn{{{-sy, -sp * cy, cp * cy, 0}, {cy, -sp * sy, cp * sy, 0}, {0, cp, sp, 0}, {0, 0, 0, 1}}};
  // s comes from the horizontal fov and y is scaled by s * aspect to keep pixels square: 1280x720
  // at 90 degrees gives 1 and about 1.78.
  float s = 1.0f / std::tan(cam.fovDegrees / 2.0f * kRad), aspect = static_cast<float>(width) / height;
  // Depth is z/w = a + b / forward: at kNear this is 0, at kFar it is 1.
  float a = kFar / (kFar - kNear), b = -kNear * kFar / (kFar - kNear);
  // w is forward, so x/w and y/w land on the same pixels that Project computes.
  Mat proj{{{s, 0, 0, 0}, {0, s * aspect, 0, 0}, {0, 0, a, 1}, {0, 0, b, 0}}};
  Drawing d{context, Mul(Mul(move, turn), proj), cam, width, height};

  // Parts are drawn in list order; overlapping ones are sorted by the depth test, not by order.
  for (const SceneItem& item : scene.items) {
    switch (item.kind) {
      case SceneItemKind::kGround: DrawGround(d, item); break;
      case SceneItemKind::kSavePoint: DrawSavePoint(d, item); break;
      case SceneItemKind::kPlayer:
      case SceneItemKind::kEnemy: DrawCharacter(d, item); break;
      case SceneItemKind::kWeapon: DrawWeapon(d, item); break;
      case SceneItemKind::kPart: DrawOriented(d, item); break;
    }
  }

  // Screen space: bars over the characters, then the HUD.
  context->OMSetDepthStencilState(depthOff_, 0);
  context->OMSetBlendState(blend_, nullptr, 0xFFFFFFFF);
  const float enemyFill[3] = {0.92f, 0.14f, 0.14f};
  for (const SceneItem& item : scene.items) {
    if (item.health < 0 || item.kind != SceneItemKind::kEnemy) continue;
    float x, y;
    // The point is 30 above the item's top; the 72x9 pixel bar is centred on it horizontally with
    // its bottom 1 pixel above it. Items behind the camera get no bar.
    if (!d.Project(item.x, item.y, item.z + item.sizeZ + 30, x, y)) continue;
    DrawBar(d, x - 36, y - 10, 72, 9, item.health, enemyFill);
  }
  // Drawn after the enemy bars and before the HUD bars, so the enemy bars are dimmed and the HUD
  // is not.
  if (scene.paused) {
    const float black[3] = {0, 0, 0};
    DrawRect(d, 0, 0, static_cast<float>(width), static_cast<float>(height), black, 0.45f);
  }
  if (scene.playerHealth >= 0) {
    const float fill[3] = {0.24f, 0.80f, 0.30f};
    // 24 pixels from the left, its top 40 pixels above the bottom, a quarter of the width long.
    DrawBar(d, 24, height - 40.0f, width * 0.25f, 16, scene.playerHealth, fill);
  }
  if (scene.bossBar) {
    const float fill[3] = {0.75f, 0.16f, 0.80f};
    // Spans the middle 60% of the width, 28 pixels from the top.
    DrawBar(d, width * 0.2f, 28, width * 0.6f, 18, scene.bossHealth, fill);
  }
  // Default blending and a target without the depth view, so later drawing on the target is
  // neither tested against this depth buffer nor blended by this state.
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->OMSetRenderTargets(1, &target, nullptr);
}

// Each row of world is one of the part's axes scaled by size: x along the facing tilted by pitch,
// y to the right, z up tilted by pitch, and at in the last row. The mesh's base is at local z 0,
// so at is the bottom centre.
void SceneRenderer::DrawPart(Drawing& d, Mesh mesh, const float at[3], float yaw, float pitch, const float size[3],
                             const float colour[3], float pattern) {
  float cy = std::cos(yaw * kRad), sy = std::sin(yaw * kRad);
  float cp = std::cos(pitch * kRad), sp = std::sin(pitch * kRad);
  Mat world{{{size[0] * cp * cy, size[0] * cp * sy, size[0] * sp, 0},
             {-size[1] * sy, size[1] * cy, 0, 0},
             {-size[2] * sp * cy, -size[2] * sp * sy, size[2] * cp, 0},
             {at[0], at[1], at[2], 1}}};
  Constants c{};
  c.toClip = Mul(world, d.viewProj);
  c.toWorld = world;
  // Normals go through the inverse transpose: each row's scale divided out twice.
  c.toNormal = world;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c.toNormal.m[i][j] /= size[i] != 0 ? size[i] * size[i] : 1;
  std::memcpy(c.colour, colour, sizeof(float) * 3);
  c.colour[3] = 1;
  c.params[0] = 1;
  // A pattern above 0 is the checker cell size in world units; 0 means plain.
  c.params[1] = pattern;
  D3D11_MAPPED_SUBRESOURCE mapped;
  // If the map fails the part is skipped and nothing is drawn for it.
  if (FAILED(d.context->Map(constants_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  std::memcpy(mapped.pData, &c, sizeof c);
  d.context->Unmap(constants_, 0);
  // Any mesh other than kBox draws the pyramid.
  if (mesh == kBox) d.context->Draw(boxCount_, 0);
  else d.context->Draw(pyramidCount_, pyramidFirst_);
}

// The rows are item.axes scaled by the sizes, so the unit box spans sizeX and sizeY centred on (x,
// y, z) and rises sizeZ along its own z axis. No yaw or pitch is used, and it is never checkered.
void SceneRenderer::DrawOriented(Drawing& d, const SceneItem& item) {
  const float size[3] = {item.sizeX, item.sizeY, item.sizeZ};
  Mat world{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) world.m[i][j] = item.axes[i][j] * size[i];
  world.m[3][0] = item.x, world.m[3][1] = item.y, world.m[3][2] = item.z, world.m[3][3] = 1;
  Constants c{};
  c.toClip = Mul(world, d.viewProj);
  c.toWorld = world;
  c.toNormal = world;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c.toNormal.m[i][j] /= size[i] != 0 ? size[i] * size[i] : 1;
  std::memcpy(c.colour, item.colour, sizeof(float) * 3);
  c.colour[3] = 1;
  c.params[0] = 1;
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (FAILED(d.context->Map(constants_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  std::memcpy(mapped.pData, &c, sizeof c);
  d.context->Unmap(constants_, 0);
  d.context->Draw(boxCount_, 0);
}

void SceneRenderer::DrawRect(Drawing& d, float x, float y, float w, float h, const float colour[3], float alpha) {
  Constants c{};
  float W = static_cast<float>(d.width), H = static_cast<float>(d.height);
  // Maps the unit quad to a pixel rectangle with y down: with W 1280, x 24 and w 320, clip x runs
  // from -0.9625 to -0.4625. params stay 0, so it is unlit and flat.
  c.toClip = Mat{{{2 * w / W, 0, 0, 0}, {0, -2 * h / H, 0, 0}, {0, 0, 0, 0}, {2 * x / W - 1, 1 - 2 * y / H, 0, 1}}};
  std::memcpy(c.colour, colour, sizeof(float) * 3);
  c.colour[3] = alpha;
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (FAILED(d.context->Map(constants_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  std::memcpy(mapped.pData, &c, sizeof c);
  d.context->Unmap(constants_, 0);
  d.context->Draw(6, quadFirst_);
}

void SceneRenderer::DrawBar(Drawing& d, float x, float y, float w, float h, float fraction, const float fill[3]) {
  const float frame[3] = {0.06f, 0.06f, 0.06f}, empty[3] = {0.32f, 0.32f, 0.32f};
  // Clamped to 0..1 so the fill never leaves the track.
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  DrawRect(d, x - 2, y - 2, w + 4, h + 4, frame);
  DrawRect(d, x, y, w, h, empty);
  // A 2-pixel dark frame, a grey track, then the fill: at 0.5 on a 72-pixel bar the fill is 36
  // pixels; at 0 it is not drawn.
  if (fraction > 0) DrawRect(d, x, y, w * fraction, h, fill);
}

void SceneRenderer::DrawGround(Drawing& d, const SceneItem& item) {
  // A slab 20 thick whose top is at item.z. The checker cell is 400 for level 0 and 250 for any
  // other level; cells follow world x and y, not the yaw.
  const float at[3] = {item.x, item.y, item.z - 20};
  const float size[3] = {item.sizeX, item.sizeY, 20};
  DrawPart(d, kBox, at, item.yaw, 0, size, item.colour, item.variant == 0 ? 400.0f : 250.0f);
}

void SceneRenderer::DrawSavePoint(Drawing& d, const SceneItem& item) {
  const float base[3] = {item.x, item.y, item.z};
  // Base 15%, pillar 60% and crown 25% of sizeZ add up to the full height.
  const float baseSize[3] = {item.sizeX, item.sizeY, item.sizeZ * 0.15f};
  const float pillarAt[3] = {item.x, item.y, item.z + baseSize[2]};
  const float pillar[3] = {item.sizeX * 0.4f, item.sizeY * 0.4f, item.sizeZ * 0.6f};
  const float crownAt[3] = {item.x, item.y, pillarAt[2] + pillar[2]};
  const float crown[3] = {item.sizeX * 0.7f, item.sizeY * 0.7f, item.sizeZ * 0.25f};
  const float stone[3] = {0.45f, 0.45f, 0.50f};
  DrawPart(d, kBox, base, item.yaw, 0, baseSize, stone);
  DrawPart(d, kBox, pillarAt, item.yaw, 0, pillar, item.colour);
  DrawPart(d, kPyramid, crownAt, item.yaw + 45, 0, crown, item.tint);
}

void SceneRenderer::DrawWeapon(Drawing& d, const SceneItem& item) {
  // A blade lying along the x axis, pitched by the swing; the hilt at (x, y, z).
  const float at[3] = {item.x, item.y, item.z};
  // Swapped so that the blade's length, sizeX, runs along the box's height axis and its thickness,
  // sizeZ, along the box's x.
  const float size[3] = {item.sizeZ, item.sizeY, item.sizeX};
  // The box stands on z; lying it along x takes a quarter turn of pitch.
  DrawPart(d, kBox, at, item.yaw, item.pitch - 90, size, item.colour);
}

// A figure of boxes (legs, body, arms, head) standing at the item's feet,
// shaped by the enemy's shape; body in colour, head and arms in tint.
void SceneRenderer::DrawCharacter(Drawing& d, const SceneItem& item) {
  // sizeY is across, sizeX along the facing and sizeZ up; the at lambda turns offsets by yaw only.
  const float w = item.sizeY, depth = item.sizeX, tall = item.sizeZ;
  const float cy = std::cos(item.yaw * kRad), sy = std::sin(item.yaw * kRad);
  // A point in the character's frame (forward, right, up) in the world.
  auto at = [&](float f, float r, float u, float out[3]) {
    out[0] = item.x + f * cy - r * sy;
    out[1] = item.y + f * sy + r * cy;
    out[2] = item.z + u;
  };
  // Players are always thin; an enemy uses its variant, and a value outside the listed shapes gets
  // the upright, armed figure.
  const std::uint8_t shape = item.kind == SceneItemKind::kEnemy ? item.variant : kShapeThin;
  const bool dead = item.kind == SceneItemKind::kEnemy && item.state == SceneEnemyState::kDead;
  float p[3];
  // Dead: one slab lying at the feet, tall * 0.8 long along the facing and depth * 0.5 high.
  if (dead) {  // fallen: a low slab
    at(0, 0, 0, p);
    const float size[3] = {tall * 0.8f, w, depth * 0.5f};
    DrawPart(d, kBox, p, item.yaw, 0, size, item.colour);
    return;
  }
  // Fractions of the height. For a thin figure 180 tall, legs are 75.6, the body runs to 147.6 and
  // the head fills the last 32.4.
  const float legs = shape == kShapeBeast ? 0.25f : 0.42f;
  const float bodyTop = shape == kShapeBeast ? 0.6f : 0.82f;
  // Legs.
  for (float side : {-0.22f, 0.22f}) {
    at(0, side * w, 0, p);
    const float size[3] = {depth * 0.35f, w * 0.24f, tall * legs};
    DrawPart(d, kBox, p, item.yaw, 0, size, item.tint);
  }
  // Body (a beast's lies along its facing).
  at(0, 0, tall * legs, p);
  // Depth is 1.6 for a beast, 1.0 for a block and 0.6 for the others; width is 0.6 for thin and
  // 0.8 for the others.
  const float body[3] = {shape == kShapeBeast ? depth * 1.6f : depth * (shape == kShapeBlock ? 1.0f : 0.6f),
                         w * (shape == kShapeThin ? 0.6f : 0.8f), tall * (bodyTop - legs)};
  DrawPart(d, kBox, p, item.yaw, 0, body, item.colour);
  // Arms, or a giant's shoulders.
  if (shape != kShapeBeast) {
    for (float side : {-1.0f, 1.0f}) {
      // Each arm sits beyond the body's side by a tenth of the width and runs from 0.05 of the
      // height above the legs up to the body's top.
      at(0, side * (body[1] / 2 + w * 0.1f), tall * (legs + 0.05f), p);
      const float arm[3] = {depth * 0.3f, w * 0.18f, tall * (bodyTop - legs - 0.05f)};
      DrawPart(d, kBox, p, item.yaw, 0, arm, item.tint);
      if (shape == kShapeGiant) {
        // A giant also gets a pyramid pad on each shoulder, at the body's edge, just under its
        // top.
        at(0, side * (body[1] / 2), tall * (bodyTop - 0.08f), p);
        const float pad[3] = {depth * 0.5f, w * 0.35f, tall * 0.1f};
        DrawPart(d, kPyramid, p, item.yaw, 0, pad, item.tint);
      }
    }
  }
  // Head: forward on a beast, a helm on the armoured, a crown on the crowned.
  at(shape == kShapeBeast ? body[0] / 2 : 0, 0, tall * bodyTop, p);
  const float head[3] = {depth * 0.45f, w * 0.42f, tall * (1 - bodyTop)};
  DrawPart(d, shape == kShapeArmoured ? kPyramid : kBox, p, item.yaw, 0, head, item.tint);
  if (shape == kShapeCrowned) {
    // The gold crown sits on the head's top, turned 45 degrees like the save point's.
    at(0, 0, tall, p);
    const float crown[3] = {depth * 0.5f, w * 0.5f, tall * 0.18f};
    const float gold[3] = {0.95f, 0.78f, 0.20f};
    DrawPart(d, kPyramid, p, item.yaw + 45, 0, crown, gold);
  }
}

}  // namespace standin
