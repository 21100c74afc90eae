#include "FractalRender/FractalRenderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Platform/Resources/Resources.h"

namespace veltrane {

namespace {

const std::vector<GpuShaderLibrary::Entry>& functionsOf(const std::string& library)
{
    static const std::vector<GpuShaderLibrary::Entry> fractal = {{"fractalKernel", GpuShaderStage::compute},
                                                                 {"fractalFragment", GpuShaderStage::fragment},
                                                                 {"fractalKernelPrecise", GpuShaderStage::compute},
                                                                 {"newtonKernel", GpuShaderStage::compute},
                                                                 {"accumulateKernel", GpuShaderStage::compute}};
    static const std::vector<GpuShaderLibrary::Entry> post = {
        {"fullscreenVertex", GpuShaderStage::vertex}, {"compositeVertex", GpuShaderStage::vertex},
        {"glowRowsKernel", GpuShaderStage::compute},  {"glowColumnsKernel", GpuShaderStage::compute},
        {"copyFragment", GpuShaderStage::fragment},   {"compositeFragment", GpuShaderStage::fragment}};
    static const std::vector<GpuShaderLibrary::Entry> none;
    if (library == "Fractal") return fractal;
    if (library == "Post") return post;
    return none;
}

// What a library's source takes from this side's tables: the render paths, and the formulas whose
// approximation tables carry a conjugate block (CONJUGATE_TABLE_FORMULAS, a bit per formula number).
std::vector<GpuShaderLibrary::Macro> macrosOf(const std::string& library)
{
    if (library != "Fractal") return {};
    std::vector<GpuShaderLibrary::Macro> macros = renderPathMacros();
    int conjugates = 0;
    for (FractalType type : allCases<FractalType>)
        if (BLATable::hasConjugates(type)) conjugates |= 1 << formulaIndex(type);
    macros.push_back({"CONJUGATE_TABLE_FORMULAS", std::to_string(conjugates)});
    return macros;
}

const GpuShaderFunction& requireFunction(const GpuShaderLibrary& library, const std::string& name)
{
    const GpuShaderFunction* f = library.function(name);
    if (!f) throw GpuError("shader function " + name + " not found");
    return *f;
}

// Halves away from zero, as the texture sizes and the Julia offset steps round.
long roundHalfAway(double x) { return std::lround(x); }

} // namespace

const std::vector<GpuBinding>& FractalRenderer::fractalBindings()
{
    // The target, then reference points, scaled points, table entries, table levels, the orbit's point
    // pairs and the table's run starts; the orbit's and the table's doubles (read by the precise kernel
    // alone). Never destroyed: the pipelines made in the background may still read it while the
    // process exits.
    static const auto* bindings = new std::vector<GpuBinding>{
        GpuBinding::storageImage,    GpuBinding::texelBuffer,     GpuBinding::texelBuffer,
        GpuBinding::texelBuffer,     GpuBinding::texelBuffer,     GpuBinding::wideTexelBuffer,
        GpuBinding::wideTexelBuffer, GpuBinding::wideTexelBuffer, GpuBinding::wideTexelBuffer};
    return *bindings;
}

std::string FractalRenderer::shaderSource(const std::string& name)
{
    auto path = Resources::find(name + ".glsl", "Shaders");
    if (!path) throw RendererError::shaderSource(name);
    auto text = Resources::readText(*path);
    if (!text) throw RendererError::shaderSource(name);
    return *text;
}

GpuShaderLibrary FractalRenderer::makeLibrary(const std::string& name)
{
    std::string source = shaderSource(name);
    try {
        return GpuShaderLibrary::compile(name, source, functionsOf(name), macrosOf(name));
    } catch (const GpuShaderCompileError& error) {
        throw RendererError::library(name + ": " + error.what());
    }
}

FractalRenderer::FractalRenderer(std::shared_ptr<GpuDevice> device, bool makeAhead) : device_(std::move(device))
{
    if (!device_) throw RendererError::noDevice();
    GpuShaderLibrary fractal = makeLibrary("Fractal");
    GpuShaderLibrary post = makeLibrary("Post");

    // The compute pipelines are made when a frame first needs them, the rest in the background once
    // the renderer has lived five seconds, longer than a deep still from the command line takes
    // (DeferredPipelines says why); only the functions' presence is checked here, in the order
    // construction reports its failures.
    const GpuShaderFunction& kernel = requireFunction(fractal, "fractalKernel");
    const GpuShaderFunction* newton = fractal.function("newtonKernel");
    if (!newton) throw RendererError::pipeline("newtonKernel");
    const GpuShaderFunction* accumulate = fractal.function("accumulateKernel");
    if (!accumulate) throw RendererError::pipeline("accumulateKernel");
    fractalKernel_ = std::make_unique<GpuShaderFunction>(kernel);
    fractalFragment_ = std::make_unique<GpuShaderFunction>(requireFunction(fractal, "fractalFragment"));
    const GpuShaderFunction* vertex = post.function("fullscreenVertex");
    if (!vertex) throw RendererError::pipeline("fullscreenVertex");
    fullscreenVertex_ = std::make_unique<GpuShaderFunction>(*vertex);
    newtonKernel_ = std::make_unique<GpuShaderFunction>(*newton);
    accumulateKernel_ = std::make_unique<GpuShaderFunction>(*accumulate);
    std::vector<DeferredPipelines::Make> makers;
    for (int32_t i = 0; i < int32_t(formulaCount); ++i)
        makers.push_back([this, i] {
            return device_->makeComputePipeline(
                {fractalKernel_.get(), fractalBindings(), sizeof(FractalUniforms), i, "fractalKernel"});
        });
    makers.push_back([this] {
        return device_->makeComputePipeline(
            {newtonKernel_.get(), {GpuBinding::storageImage}, sizeof(FractalUniforms), std::nullopt, "newtonKernel"});
    });
    makers.push_back([this] {
        return device_->makeComputePipeline({accumulateKernel_.get(),
                                             {GpuBinding::storageImage, GpuBinding::storageImage},
                                             sizeof(float),
                                             std::nullopt,
                                             "accumulateKernel"});
    });
    for (int32_t i = 0; i < int32_t(formulaCount); ++i)
        makers.push_back([this, i] {
            // Binding 0, the kernel's target, is a colour attachment here: an empty buffer holds its place.
            std::vector<GpuBinding> bindings = fractalBindings();
            bindings[0] = GpuBinding::texelBuffer;
            return device_->makeRenderPipeline({fullscreenVertex_.get(), fractalFragment_.get(), std::move(bindings),
                                                sizeof(FractalUniforms), GpuFormat::rgba16Float, "fractalFragment", i});
        });
    // The double-precision kernel, where the device has 64-bit floats: deep passes that single
    // precision miscounts (deltasInDouble) and diagnostics.
    if (device_->supportsFloat64() && fractal.function("fractalKernelPrecise")) {
        preciseKernel_ = std::make_unique<GpuShaderFunction>(*fractal.function("fractalKernelPrecise"));
        for (int32_t i = 0; i < int32_t(formulaCount); ++i)
            makers.push_back([this, i] {
                return device_->makeComputePipeline(
                    {preciseKernel_.get(), fractalBindings(), sizeof(FractalUniforms), i, "fractalKernelPrecise"});
            });
    }
    // The double-precision ones are made ahead only when a view is about to need them: on a CPU device
    // each takes a second or more, and most sessions never go that deep.
    pipelines_ = std::make_unique<DeferredPipelines>(
        std::move(makers), makeAhead, std::chrono::seconds(5), [this] { device_->savePipelineCache(); },
        2 * formulaCount + 2);

    copyPipeline_ = device_->makeRenderPipeline(
        {vertex, post.function("copyFragment"), {GpuBinding::sampledImage}, 0, GpuFormat::rgba16Float, "copyFragment"});
    postChain_ = std::make_unique<PostChain>(device_, post);

    references_ = std::make_unique<ReferenceStore>(device_);
    emptyRef_ = device_->makeBuffer(64, "emptyRef");
    if (!emptyRef_) throw RendererError::noDevice();
}

FractalRenderer::~FractalRenderer()
{
    // The background builds stop first, then whatever pipelines were made reach the cache file.
    pipelines_.reset();
    device_->savePipelineCache();
}

size_t FractalRenderer::pipelineIndex(FractalType type)
{
    return type == FractalType::newton ? formulaCount : size_t(formulaIndex(type));
}

std::shared_ptr<GpuPipeline> FractalRenderer::fractalPipeline(FractalType type, bool precise)
{
    if (precise && preciseKernel_ && type != FractalType::newton) return pipelines_->get(preciseIndex(type));
    return pipelines_->get(pipelineIndex(type));
}

size_t FractalRenderer::preciseIndex(FractalType type) { return 2 * formulaCount + 2 + size_t(formulaIndex(type)); }

bool FractalRenderer::deltasInDouble(const RenderView& view, bool deep) const
{
    if (!preciseKernel_ || !deep || view.type == FractalType::newton) return false;
    // Past 1e30 (the rescaled path) single precision leaves more than 1 % of a view's stable pixels
    // more than one count off at copies of the set whose orbits dwell and beside deep copies with high
    // limits; celtic and buffalo, whose real part folds chaotically, miscount from 1e20 on; tricorn at
    // the edge of its bulbs off the real axis, where counts run into the thousands, from 1e4 on (and
    // lets pixels of the set escape).
    return renderPath(view, deep, forceExtremePath) == RenderPath::rescaled || view.type == FractalType::celtic ||
           view.type == FractalType::buffalo || view.type == FractalType::tricorn;
}

std::shared_ptr<GpuPipeline> FractalRenderer::accumulatePipeline() { return pipelines_->get(formulaCount + 1); }

size_t FractalRenderer::fragmentIndex(FractalType type) { return formulaCount + 2 + size_t(formulaIndex(type)); }

std::shared_ptr<GpuImage> FractalRenderer::makeTexture(int w, int h, const std::string& label)
{
    try {
        auto texture = device_->makeImage({std::max(w, 1), std::max(h, 1), GpuFormat::rgba16Float,
                                           gpuShaderRead | gpuShaderWrite | gpuRenderTarget, label});
        refusedTextures_.erase(label);
        return texture;
    } catch (const GpuError& error) {
        // A texture the device refuses stays absent, and frames are refused until it is made.
        refusedTextures_[label] = error.what();
        return nullptr;
    }
}

std::optional<RendererError> FractalRenderer::refusal(const RenderView& view, const GpuImage& target)
{
    if (auto fault = view.fault()) return RendererError::view(*fault);
    if (target.width() != width_ || target.height() != height_) resize(target.width(), target.height());
    if (!refusedTextures_.empty()) return RendererError::texture(refusedTextures_.begin()->second);
    if (postChain_->refusal()) return RendererError::texture(*postChain_->refusal());
    return std::nullopt;
}

void FractalRenderer::resize(int width, int height)
{
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    int w = width < 2 ? 1 : width, h = height < 2 ? 1 : height;
    sceneHigh_ = makeTexture(w, h, "sceneHigh");
    sampleTex_ = makeTexture(w, h, "sampleTex");
    accum_ = makeTexture(w, h, "accum");
    postChain_->resize(width, height);
    allocLow();
    geometryKey_.clear();
    highValid_ = false;
    sampleCount_ = 0;
}

void FractalRenderer::allocLow()
{
    double s = scheduler_.renderScale();
    int w = std::max<long>(1, roundHalfAway(s * width_));
    int h = std::max<long>(1, roundHalfAway(s * height_));
    sceneLow_ = makeTexture(w, h, "sceneLow");
    lowKey_.clear();
}

void FractalRenderer::reset()
{
    geometryKey_.clear();
    lowKey_.clear();
    highValid_ = false;
    tiles_.clear();
    nextTile_ = 0;
    staticFrames_ = 0;
    sampleCount_ = 0;
    lowUsedStandIn_ = false;
    // Timing and adaptive state start over too: a renderer that was used live would otherwise keep a
    // stale frame clock (a huge first interval), a reduced scale and old averages.
    const bool reducedScale = scheduler_.scaleIndex != 0;
    scheduler_.reset();
    timing_->update([](Timing& t) { t = Timing{}; });
    if (reducedScale && width_ > 0) allocLow();
}

FractalUniforms FractalRenderer::uniforms(const RenderView& view, const GpuImage& target, bool deep,
                                          Complex juliaOffset, std::array<float, 2> jitter)
{
    ReferenceInputs reference;
    reference.forceExtremePath = forceExtremePath;
    reference.referenceLength = refLength();
    reference.deltaOffset = deltaOffset_;
    reference.deltaOffsetScaled = deltaOffsetScaled_;
    passTable_ = nullptr;
    if (renderPath(view, deep, forceExtremePath) != RenderPath::direct)
        passTable_ = blaTable(view, target.width(), target.height());
    reference.blaLevels = passTable_ ? std::int32_t(passTable_->levels.size()) : 0;
    return makeUniforms(view, target.width(), target.height(), deep, juliaOffset, jitter, reference);
}

const std::array<std::array<float, 2>, 16>& FractalRenderer::sampleJitter()
{
    static const auto table = [] {
        std::array<std::array<float, 2>, 16> t{};
        for (int n = 1; n < 16; ++n) {
            double a = n / 1.324717957244746, b = n / 1.754877666246693;
            t[size_t(n)] = {float(a - std::floor(a) - 0.5), float(b - std::floor(b) - 0.5)};
        }
        return t;
    }();
    return table;
}

const std::array<std::array<float, 2>, 16>& FractalRenderer::filmJitter()
{
    static const auto table = [] {
        auto tent = [](double j) {
            double u = j + 0.5;
            return u < 0.5 ? std::sqrt(2 * u) - 1 : 1 - std::sqrt(2 * (1 - u));
        };
        std::array<std::array<float, 2>, 16> t{};
        for (int n = 1; n < 16; ++n) {
            const auto& j = sampleJitter()[size_t(n)];
            t[size_t(n)] = {float(tent(j[0])), float(tent(j[1]))};
        }
        return t;
    }();
    return table;
}

FractalRenderer::Progress FractalRenderer::progress() const
{
    return Progress{scheduler_.scaleIndex,
                    scheduler_.tilesPerFrame,
                    tiles_,
                    nextTile_,
                    staticFrames_,
                    sampleCount_,
                    highValid_,
                    scheduler_.frameEma,
                    scheduler_.gpuEma,
                    sceneLow_ ? sceneLow_->width() : 0,
                    sceneLow_ ? sceneLow_->height() : 0};
}

namespace {

void appendDouble(std::string& out, double value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

std::string FractalRenderer::geometryKey(const RenderView& view, Complex juliaOffset) const
{
    std::string key(toText(view.type));
    auto field = [&](double v) {
        key += '|';
        appendDouble(key, v);
    };
    field(view.centerX);
    field(view.centerY);
    field(view.zoom);
    field(view.rotation);
    key += '|' + std::to_string(view.maxIterations);
    field(view.juliaC.x);
    field(view.juliaC.y);
    field(juliaOffset.x);
    field(juliaOffset.y);
    key += '|';
    key += toText(view.palette);
    field(view.colourShift);
    key += '|';
    if (view.deepCentre) key += view.deepCentre->key();
    return key;
}

} // namespace veltrane
