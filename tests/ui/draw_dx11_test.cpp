// The overlay's renderer on a device of the test's own: what it draws lands
// where Dear ImGui put it, across display sizes and buffer growth, and the
// pipeline state it found is the state it leaves.
#include <gtest/gtest.h>
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>

#include <array>
#include <cstring>
#include <vector>

#include "imgui.h"
#include "ui/front/draw_dx11.h"

namespace {

// The render target's size; steps that use a 256x128 display map display coordinates one to one
// onto target pixels.
constexpr int kWidth = 256, kHeight = 128;
// The clear colour in 0–255 per channel; a probed pixel equal to it means nothing was drawn there.
constexpr std::array<int, 4> kClear = {26, 36, 51, 255};

// Nulls the pointer after releasing it, so TearDown can run over fields that SetUp never filled
// when an ASSERT stopped it early.
template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Compiles HLSL with entry point "main"; compile errors are discarded, so a failure shows only as
// a null blob, which the caller asserts against.
ID3DBlob* Compile(const char* source, const char* profile) {
  ID3DBlob* code = nullptr;
  D3DCompile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", profile, 0, 0, &code, nullptr);
  return code;
}

// Each test gets a fresh hardware Direct3D 11 device at feature level 11_0, a 256x128 RGBA8 render
// target with a staging twin for reading pixels back, a Dear ImGui context whose default font
// atlas is uploaded as a texture, and the overlay renderer initialised on that device and context.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                            D3D11_SDK_VERSION, &device_, nullptr, &context_)));
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &target_)));
    ASSERT_TRUE(SUCCEEDED(device_->CreateRenderTargetView(target_, nullptr, &targetView_)));
    // The same description reused for the staging copy: same size and format, which CopyResource
    // needs, but no bindings and CPU read access.
    desc.BindFlags = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &readback_)));

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No ini file is read or written by the tests.
    io.IniFilename = nullptr;
    // Declares that the renderer honours each command's vertex offset, so Dear ImGui may put more
    // vertices in one draw list than 16-bit indices reach; it must be set before the first
    // NewFrame.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the default font atlas; the pixels stay owned by the atlas and are four bytes each,
    // hence the row pitch of width * 4.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    D3D11_TEXTURE2D_DESC font{};
    font.Width = static_cast<UINT>(width);
    font.Height = static_cast<UINT>(height);
    font.MipLevels = font.ArraySize = 1;
    font.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    font.SampleDesc.Count = 1;
    font.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data{pixels, static_cast<UINT>(width) * 4, 0};
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&font, &data, &fontTexture_)));
    ASSERT_TRUE(SUCCEEDED(device_->CreateShaderResourceView(fontTexture_, nullptr, &fontView_)));
    // Draw commands carry this view as their texture, so the renderer samples the test's own font
    // texture.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(fontView_));
    ASSERT_TRUE(bh::ui::DrawInit(device_, context_));
  }
  // The ImGui context goes first, then the Direct3D objects in reverse order of creation, device
  // last.
  void TearDown() override {
    ImGui::DestroyContext();
    Release(fontView_);
    Release(fontTexture_);
    Release(readback_);
    Release(targetView_);
    Release(target_);
    Release(context_);
    Release(device_);
  }

  void Clear() {
    // Converts kClear to floats; alpha is written as 1.0, matching the 255 the probes expect.
    const float clear[4] = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f};
    context_->ClearRenderTargetView(targetView_, clear);
  }
  // One overlay frame of count opaque rectangles of side 4 in a row from
  // (x, y), on a display of width x height.
  void DrawRectangles(float width, float height, int count, float x, float y, ImU32 colour) {
    // The display size is what the renderer builds its projection from; a positive DeltaTime is
    // required by NewFrame.
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    // Rectangle i spans x + 4i to x + 4i + 4, so neighbours touch; with 3000 of them from x = 8
    // the row's right end is at 12008, far past the target's 256 pixels.
    for (int i = 0; i < count; ++i) draw->AddRectFilled(ImVec2(x + 4.0f * i, y), ImVec2(x + 4.0f * i + 4, y + 4), colour);
    ImGui::Render();
    bh::ui::DrawTimings timings;
    // The frame goes into targetView_, whatever render target is bound at the time; the state test
    // relies on this.
    bh::ui::DrawFrame(*ImGui::GetDrawData(), targetView_, timings);
  }
  std::array<int, 4> Pixel(int x, int y) {
    // Copies the whole target every call; Map then waits for the GPU, so the draw has finished
    // before the pixel is read.
    context_->CopyResource(readback_, target_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // On a failed Map the result is all zeros, which never equals kClear (alpha 255), so a failure
    // still shows as a mismatch.
    if (FAILED(context_->Map(readback_, 0, D3D11_MAP_READ, 0, &mapped))) return {};
    // RowPitch can be wider than 256 * 4 bytes, so the row offset must use it; the four bytes come
    // in R, G, B, A order.
    const auto* p = static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch + x * 4;
    std::array<int, 4> rgba = {p[0], p[1], p[2], p[3]};
    context_->Unmap(readback_, 0);
    return rgba;
  }

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* target_ = nullptr;
  ID3D11RenderTargetView* targetView_ = nullptr;
  ID3D11Texture2D* readback_ = nullptr;
  ID3D11Texture2D* fontTexture_ = nullptr;
  ID3D11ShaderResourceView* fontView_ = nullptr;
};

}  // namespace

// Each step is a frame: the projection follows the display size (a stale one
// would put the rectangle at half or twice its place), the buffers grow past
// their first size (8192 vertices) and back, and an empty frame draws nothing.
TEST_F(RendererTest, RectanglesLandWhereTheyBelongAcrossSizesAndBufferGrowth) {
  struct Step {
    float width, height;
    int count;  // rectangles of 4 vertices each, the last one probed
    float x, y;
  };
  const Step steps[] = {
      {256, 128, 1, 200, 100},    // the first frame
      {128, 64, 1, 100, 50},      // a smaller display: new projection and viewport
      {256, 128, 3000, 8, 20},    // 12000 vertices: grown buffers (the row wraps off the right: probe the first)
      {256, 128, 1, 40, 60},      // small again in the grown buffers
      {256, 128, 0, 0, 0},        // nothing to draw
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.width << "x" << step.height << ", " << step.count << " rectangles");
    Clear();
    DrawRectangles(step.width, step.height, step.count, step.x, step.y, IM_COL32(240, 20, 10, 255));
    // Nothing was drawn, so a corner and the centre must both still hold the clear colour.
    if (step.count == 0) {
      EXPECT_EQ(Pixel(2, 2), kClear);
      EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kClear);
      continue;
    }
    // The probes sit one pixel inside the 4x4 rectangle, two pixels below its bottom edge (y + 4)
    // and two left of its left edge. For the 128x64 step, (100, 50) lands at target pixel (101,
    // 51) only with the new projection; a stale 256x128 one would put it at (50, 25).
    const int x = static_cast<int>(step.x), y = static_cast<int>(step.y);
    EXPECT_EQ(Pixel(x + 1, y + 1), (std::array<int, 4>{240, 20, 10, 255}));
    EXPECT_EQ(Pixel(x + 1, y + 6), kClear) << "below the rectangle";
    EXPECT_EQ(Pixel(x - 2, y + 1), kClear) << "left of the rectangle";
  }
}

// Translucent colour over the game's picture: straight alpha blending.
TEST_F(RendererTest, TranslucentColourBlendsOverThePicture) {
  Clear();
  // White at alpha 128 over the cleared picture.
  DrawRectangles(kWidth, kHeight, 1, 10, 10, IM_COL32(255, 255, 255, 128));
  const std::array<int, 4> pixel = Pixel(11, 11);
  // Expected channel = clear + (255 - clear) * 128 / 255; for red, 26 + 229 * 128 / 255 = 26 + 114
  // = 140. A tolerance of 1 absorbs rounding, and alpha is not checked.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], kClear[c] + (255 - kClear[c]) * 128 / 255, 1) << c;
}

// The game's pipeline state, set before the overlay draws, is there after it.
TEST_F(RendererTest, TheGamesPipelineStateIsLeftAsFound) {
  // A state of the game's own in everything the overlay touches.
  ID3DBlob* vsCode = Compile("float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }", "vs_4_0");
  ID3DBlob* psCode = Compile("float4 main() : SV_Target { return float4(1, 0, 1, 1); }", "ps_4_0");
  // Both shaders must compile before anything is bound; the input layout is validated against the
  // vertex shader's code.
  ASSERT_TRUE(vsCode && psCode);
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs)));
  ASSERT_TRUE(SUCCEEDED(device_->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &ps)));
  const D3D11_INPUT_ELEMENT_DESC element = {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0,
                                            D3D11_INPUT_PER_VERTEX_DATA, 0};
  ASSERT_TRUE(SUCCEEDED(
      device_->CreateInputLayout(&element, 1, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout)));
  D3D11_BUFFER_DESC bufferDesc{};
  bufferDesc.ByteWidth = 256;
  bufferDesc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  // All three buffers are 256 bytes with default usage; only their binding differs, and the test
  // compares them by identity.
  ID3D11Buffer *vertices = nullptr, *indices = nullptr, *constants = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateBuffer(&bufferDesc, nullptr, &vertices)));
  bufferDesc.BindFlags = D3D11_BIND_INDEX_BUFFER;
  ASSERT_TRUE(SUCCEEDED(device_->CreateBuffer(&bufferDesc, nullptr, &indices)));
  bufferDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  ASSERT_TRUE(SUCCEEDED(device_->CreateBuffer(&bufferDesc, nullptr, &constants)));
  // Wireframe fill, front-face culling and a red-only write mask are away from the defaults, so a
  // reset to defaults would show up as well as a missing restore.
  D3D11_RASTERIZER_DESC rasterizerDesc{};
  rasterizerDesc.FillMode = D3D11_FILL_WIREFRAME;
  rasterizerDesc.CullMode = D3D11_CULL_FRONT;
  ID3D11RasterizerState* rasterizer = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateRasterizerState(&rasterizerDesc, &rasterizer)));
  D3D11_BLEND_DESC blendDesc{};
  blendDesc.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_RED;
  ID3D11BlendState* blend = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateBlendState(&blendDesc, &blend)));
  D3D11_DEPTH_STENCIL_DESC depthDesc{};
  depthDesc.DepthEnable = TRUE;
  depthDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  depthDesc.DepthFunc = D3D11_COMPARISON_LESS;
  ID3D11DepthStencilState* depth = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateDepthStencilState(&depthDesc, &depth)));
  D3D11_SAMPLER_DESC samplerDesc{};
  samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  ID3D11SamplerState* sampler = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateSamplerState(&samplerDesc, &sampler)));
  // A second target of the same description, bound as the game's, so the one bound before the
  // frame differs from the one the overlay draws into.
  D3D11_TEXTURE2D_DESC gameTargetDesc{};
  target_->GetDesc(&gameTargetDesc);
  ID3D11Texture2D* gameTarget = nullptr;
  ID3D11RenderTargetView* gameTargetView = nullptr;
  ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&gameTargetDesc, nullptr, &gameTarget)));
  ASSERT_TRUE(SUCCEEDED(device_->CreateRenderTargetView(gameTarget, nullptr, &gameTargetView)));

  // Origin (3, 4), size 50x60 and depth range 0.25–0.75; none of these match the overlay's own
  // full-target viewport.
  const D3D11_VIEWPORT viewport = {3, 4, 50, 60, 0.25f, 0.75f};
  const D3D11_RECT scissor = {5, 6, 70, 80};
  const float blendFactor[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  // A stride of 12 fits the float3 position; the offset of 24 bytes and the index offset of 16
  // below are odd values that a restore must carry exactly.
  const UINT stride = 12, offset = 24;
  context_->OMSetRenderTargets(1, &gameTargetView, nullptr);
  context_->RSSetViewports(1, &viewport);
  context_->RSSetScissorRects(1, &scissor);
  context_->RSSetState(rasterizer);
  context_->OMSetBlendState(blend, blendFactor, 0x0F0Fu);
  context_->OMSetDepthStencilState(depth, 7);
  // The font view is bound as the game's pixel shader resource, so the check below is that the
  // slot holds that view again after the frame.
  context_->PSSetShaderResources(0, 1, &fontView_);
  context_->PSSetSamplers(0, 1, &sampler);
  context_->PSSetShader(ps, nullptr, 0);
  context_->VSSetShader(vs, nullptr, 0);
  context_->VSSetConstantBuffers(0, 1, &constants);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
  context_->IASetIndexBuffer(indices, DXGI_FORMAT_R32_UINT, 16);
  context_->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
  context_->IASetInputLayout(layout);

  Clear();
  DrawRectangles(kWidth, kHeight, 1, 20, 20, IM_COL32(240, 20, 10, 255));
  // Read from target_, proving the overlay drew into the view it was given while gameTargetView
  // was bound.
  EXPECT_EQ(Pixel(21, 21), (std::array<int, 4>{240, 20, 10, 255})) << "drawn into the overlay's target";

  // Each Get call adds a reference to what it returns; pointers are compared by identity and
  // released at the end.
  ID3D11RenderTargetView* gotTarget = nullptr;
  ID3D11DepthStencilView* gotDepthTarget = nullptr;
  context_->OMGetRenderTargets(1, &gotTarget, &gotDepthTarget);
  EXPECT_EQ(gotTarget, gameTargetView);
  // The game bound no depth view, so none may be bound after the frame.
  EXPECT_EQ(gotDepthTarget, nullptr);
  UINT count = 1;
  D3D11_VIEWPORT gotViewport{};
  context_->RSGetViewports(&count, &gotViewport);
  EXPECT_EQ(count, 1u);
  // Compared bitwise, so every float, including the depth range, must come back exactly.
  EXPECT_EQ(std::memcmp(&gotViewport, &viewport, sizeof viewport), 0);
  count = 1;
  D3D11_RECT gotScissor{};
  context_->RSGetScissorRects(&count, &gotScissor);
  EXPECT_EQ(std::memcmp(&gotScissor, &scissor, sizeof scissor), 0);
  ID3D11RasterizerState* gotRasterizer = nullptr;
  context_->RSGetState(&gotRasterizer);
  EXPECT_EQ(gotRasterizer, rasterizer);
  ID3D11BlendState* gotBlend = nullptr;
  float gotFactor[4] = {};
  UINT gotMask = 0;
  context_->OMGetBlendState(&gotBlend, gotFactor, &gotMask);
  EXPECT_EQ(gotBlend, blend);
  EXPECT_EQ(std::memcmp(gotFactor, blendFactor, sizeof blendFactor), 0);
  EXPECT_EQ(gotMask, 0x0F0Fu);
  ID3D11DepthStencilState* gotDepth = nullptr;
  UINT gotRef = 0;
  context_->OMGetDepthStencilState(&gotDepth, &gotRef);
  EXPECT_EQ(gotDepth, depth);
  EXPECT_EQ(gotRef, 7u);
  ID3D11ShaderResourceView* gotView = nullptr;
  context_->PSGetShaderResources(0, 1, &gotView);
  EXPECT_EQ(gotView, fontView_);
  ID3D11SamplerState* gotSampler = nullptr;
  context_->PSGetSamplers(0, 1, &gotSampler);
  EXPECT_EQ(gotSampler, sampler);
  ID3D11PixelShader* gotPs = nullptr;
  context_->PSGetShader(&gotPs, nullptr, nullptr);
  EXPECT_EQ(gotPs, ps);
  ID3D11VertexShader* gotVs = nullptr;
  context_->VSGetShader(&gotVs, nullptr, nullptr);
  EXPECT_EQ(gotVs, vs);
  ID3D11Buffer* gotConstants = nullptr;
  context_->VSGetConstantBuffers(0, 1, &gotConstants);
  EXPECT_EQ(gotConstants, constants);
  D3D11_PRIMITIVE_TOPOLOGY gotTopology{};
  context_->IAGetPrimitiveTopology(&gotTopology);
  EXPECT_EQ(gotTopology, D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
  ID3D11Buffer* gotIndices = nullptr;
  DXGI_FORMAT gotFormat{};
  UINT gotIndexOffset = 0;
  context_->IAGetIndexBuffer(&gotIndices, &gotFormat, &gotIndexOffset);
  EXPECT_EQ(gotIndices, indices);
  EXPECT_EQ(gotFormat, DXGI_FORMAT_R32_UINT);
  EXPECT_EQ(gotIndexOffset, 16u);
  ID3D11Buffer* gotVertices = nullptr;
  UINT gotStride = 0, gotOffset = 0;
  context_->IAGetVertexBuffers(0, 1, &gotVertices, &gotStride, &gotOffset);
  EXPECT_EQ(gotVertices, vertices);
  EXPECT_EQ(gotStride, stride);
  EXPECT_EQ(gotOffset, offset);
  ID3D11InputLayout* gotLayout = nullptr;
  context_->IAGetInputLayout(&gotLayout);
  EXPECT_EQ(gotLayout, layout);

  // Drops the references the Get calls added; the null depth view is skipped.
  for (IUnknown* got : std::initializer_list<IUnknown*>{gotTarget, gotDepthTarget, gotRasterizer, gotBlend, gotDepth,
                                                        gotView, gotSampler, gotPs, gotVs, gotConstants, gotIndices,
                                                        gotVertices, gotLayout})
    if (got) got->Release();
  // Unbinds everything from the context before releasing the test's objects, so they are freed now
  // rather than kept alive by the pipeline until TearDown releases the context.
  context_->ClearState();
  for (IUnknown* made : std::initializer_list<IUnknown*>{gameTargetView, gameTarget, sampler, depth, blend, rasterizer,
                                                         constants, indices, vertices, layout, ps, vs, psCode, vsCode})
    made->Release();
}
