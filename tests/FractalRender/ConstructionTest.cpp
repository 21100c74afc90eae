/*
 * Tests how FractalRenderer starts up: drawing tiny stills with no window, failing with no device,
 * and reporting shader and pipeline errors by name. For each test, the ShaderResources fixture
 * copies the real Fractal.glsl and Post.glsl into a temporary folder and points Resources at it.
 * Each test then removes or edits those copies and checks the message of the RendererError thrown
 * while the renderer is built. TearDown clears the Resources root before deleting the folder, so
 * later tests never look in a removed directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../Support/ReadFile.h"
#include "RendererFixture.h"

using namespace veltrane;
using veltrane::testing::RendererTest;

namespace {

std::string readFile(const std::filesystem::path& path) { return veltrane::testsupport::readText(path); }

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The ofstream below does not create missing folders, so the Shaders subfolder must exist
    // before it opens the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A resource folder holding the real shader sources, which each test then breaks in its own way.
class ShaderResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources" / "Shaders";
        // The process id and the test name give each test, and each parallel test process, its own
        // folder.
        root =
            std::filesystem::temp_directory_path() / ("veltrane-shaders-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that had the same process id and test name.
        std::filesystem::remove_all(root);
        writeFile(root / "Shaders" / "Fractal.glsl", readFile(source / "Fractal.glsl"));
        writeFile(root / "Shaders" / "Post.glsl", readFile(source / "Post.glsl"));
        Resources::setRoot(root);
    }
    void TearDown() override
    {
        Resources::setRoot({});
        std::filesystem::remove_all(root);
    }

    // Returns the text of the RendererError thrown while building a renderer, or an empty string
    // if building succeeds. The renderer is destroyed as the try block ends, and exceptions of any
    // other type pass through.
    std::string constructionError()
    {
        try {
            FractalRenderer renderer(GpuDevice::create({.validation = true, .preferCpu = true}));
        } catch (const RendererError& error) {
            return error.what();
        }
        return "";
    }

    std::filesystem::path source, root;
};

} // namespace

TEST_F(RendererTest, StartsWithoutWindowAndDrawsTinyTargets)
{
    EXPECT_EQ(renderer->width(), 0);
    // Checks one- and three-pixel targets; for side 3 the image holds 3 * 3 * 4 = 36 bytes, four
    // per pixel. The renderer's width follows the last still it drew.
    for (int side : {1, 3}) {
        Image image = renderer->renderStill(homeView(FractalType::mandelbrot, 64), side, side);
        EXPECT_EQ(image.width, side);
        EXPECT_EQ(image.bgrx.size(), size_t(side * side * 4));
        EXPECT_EQ(renderer->width(), side);
    }
}

TEST(RendererConstruction, WithoutDeviceThrowsNoDevice)
{
    try {
        FractalRenderer renderer(nullptr);
        FAIL();
    } catch (const RendererError& error) {
        EXPECT_EQ(error.kind, RendererError::Kind::noDevice);
        EXPECT_STREQ(error.what(), "No Vulkan device");
        EXPECT_EQ(rendererStartFailure(error), "Vulkan renderer failed to start: No Vulkan device");
    }
}

TEST_F(ShaderResources, MissingSourceIsNamed)
{
    std::filesystem::remove(root / "Shaders" / "Post.glsl");
    EXPECT_EQ(constructionError(), "Shader source missing: Post");
    std::filesystem::remove(root / "Shaders" / "Fractal.glsl");
    EXPECT_EQ(constructionError(), "Shader source missing: Fractal");
}

TEST_F(ShaderResources, BrokenSourceGivesTheCompilerText)
{
    std::string text = readFile(root / "Shaders" / "Fractal.glsl");
    // 13 is the length of "#version 450\n", so the invalid line goes just after the version line.
    text.insert(text.find("#version 450\n") + 13, "this is not glsl;\n");
    writeFile(root / "Shaders" / "Fractal.glsl", text);
    std::string error = constructionError();
    EXPECT_EQ(error.rfind("Shader compile failed: Fractal: ", 0), 0u) << error;
    EXPECT_NE(error.find("Fractal.glsl:"), std::string::npos) << error; // the compiler names the line
}

TEST_F(ShaderResources, MissingKernelFailsItsPipeline)
{
    std::string text = readFile(root / "Shaders" / "Fractal.glsl");
    // 28 is the length of "#ifdef FUNCTION_newtonKernel", so appending X renames the guard and the
    // source no longer has a newtonKernel section.
    text.replace(text.find("#ifdef FUNCTION_newtonKernel"), 28, "#ifdef FUNCTION_newtonKernelX");
    writeFile(root / "Shaders" / "Fractal.glsl", text);
    EXPECT_EQ(constructionError(), "Pipeline failed: newtonKernel");
}

// The renderer compiles the Fractal library with each render path's name defined as RenderPath's
// value: a stand-in source checks them in the preprocessor, and fails when one differs.
TEST_F(ShaderResources, FractalLibrarySeesTheRenderPathsOfTheTable)
{
    auto probe = [](RenderPath wrong) {
        std::string text = "#version 450\n";
        for (RenderPath path : allCases<RenderPath>) {
            const std::string name(toText(path));
            // Only the path passed as wrong expects its value plus one, so its #error fires when
            // the renderer defines the name correctly.
            const int value = static_cast<int>(path) + (path == wrong ? 1 : 0);
            text += "#if !defined(" + name + ") || " + name + " != " + std::to_string(value) + "\n#error " + name +
                    " differs\n#endif\n";
        }
        return text + "#ifdef FUNCTION_fractalKernel\nlayout(local_size_x = 1) in;\nvoid main() {}\n#endif\n";
    };
    // -1 equals no RenderPath, so every check matches and the library must compile.
    const auto none = static_cast<RenderPath>(-1);
    writeFile(root / "Shaders" / "Fractal.glsl", probe(none));
    EXPECT_TRUE(FractalRenderer::makeLibrary("Fractal").function("fractalKernel"));
    for (RenderPath path : allCases<RenderPath>) {
        writeFile(root / "Shaders" / "Fractal.glsl", probe(path));
        try {
            FractalRenderer::makeLibrary("Fractal");
            ADD_FAILURE() << toText(path) << " was not checked";
        } catch (const RendererError& error) {
            EXPECT_NE(std::string(error.what()).find(std::string(toText(path)) + " differs"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(ShaderResources, ShadersFolderWinsOverTheRoot)
{
    // The copy at the root is read only once the copy in Shaders is gone.
    writeFile(root / "Post.glsl", "root copy");
    EXPECT_NE(FractalRenderer::shaderSource("Post"), "root copy");
    std::filesystem::remove(root / "Shaders" / "Post.glsl");
    EXPECT_EQ(FractalRenderer::shaderSource("Post"), "root copy");
}
