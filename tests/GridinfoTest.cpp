// gridinfo as a user runs it, with the built bundle and with broken ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/HandMadeTIFF.h"
#include "tests/TestSupport.h"

namespace {

ToolRun gridinfo(const std::vector<std::string> &arguments) { return runTool(GRIDINFO, arguments); }

const std::string kGrid = "ncols 300\nnrows 200\nxllcorner 0\nyllcorner 0\ncellsize 1\n";

TEST(GridinfoTest, JsonLinesThroughTheBundle) {
    const ToolRun run =
        gridinfo({"--json", EXAMPLES_DIR "/hills.asc", EXAMPLES_DIR "/transect.asc", EXAMPLES_DIR "/ridge.bil"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output,
              "{\"path\": \"" EXAMPLES_DIR "/hills.asc\", \"recognized\": true, \"kMDItemPixelWidth\": 160, "
              "\"kMDItemPixelHeight\": 120}\n"
              "{\"path\": \"" EXAMPLES_DIR "/transect.asc\", \"recognized\": true, \"kMDItemPixelWidth\": 2600, "
              "\"kMDItemPixelHeight\": 8}\n"
              "{\"path\": \"" EXAMPLES_DIR "/ridge.bil\", \"recognized\": true, \"kMDItemPixelWidth\": 200, "
              "\"kMDItemPixelHeight\": 150}\n");
    EXPECT_EQ(run.errors, "") << "the instance count came back to 0";
}

// gridinfo starts without PROJ and libtiff, which with what they bring are dozens of
// libraries (20 ms a start): each is loaded when first needed, a grid placed or a TIFF's
// cells decoded. The dynamic loader lists what a start loads, and stops there.
TEST(GridinfoTest, StartsWithoutTheLibrariesLoadedWhenNeeded) {
    setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    const ToolRun run = gridinfo({EXAMPLES_DIR "/hills.asc"});
    unsetenv("LD_TRACE_LOADED_OBJECTS");
    ASSERT_NE(run.output.find("libc.so"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("libproj"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("libtiff"), std::string::npos) << run.output;
}

// --geo: where each grid lies, as lines under its size and as fields of its JSON line; a
// grid that states no CRS has bounds but none in WGS 84, and a file that is no grid says
// why it has no georeference. The exit status stays the importer's.
TEST(GridinfoTest, GeoTellsWhereGridsLie) {
    const TempDir dir;
    const std::string text = dir.write("notes.asc", "not a grid\n");
    const ToolRun plain = gridinfo({"--geo", EXAMPLES_DIR "/mesa.dem", EXAMPLES_DIR "/hills.asc", text});
    EXPECT_EQ(plain.exitCode, 1) << plain.errors;
    EXPECT_EQ(plain.output.substr(0, plain.output.find("\n\n")),
              EXAMPLES_DIR "/mesa.dem\n"
                           "  kMDItemPixelWidth = 120\n"
                           "  kMDItemPixelHeight = 160\n"
                           "  geotransform = 544005, 30, 0, 4104795, 0, -30\n"
                           "  registration = point\n"
                           "  bounds = 544005, 4099995, 547605, 4104795\n"
                           "  cell size = 30, 30\n"
                           "  crs = NAD27 / UTM zone 13N (EPSG:26713)\n"
                           "  wgs84 bounds = -104.5056727, 37.04682594, -104.4648851, 37.09026889\n"
                           "  value range = 1740, 2318\n"
                           "  units = metres");
    EXPECT_NE(plain.output.find("  geotransform = 500000, 30, 0, 4103600, 0, -30\n"), std::string::npos);
    EXPECT_NE(plain.output.find(text + "\n  not a grid: no reader recognises its content\n"
                                       "  no georeference = not a grid: no reader recognises its content\n"),
              std::string::npos)
        << plain.output;

    const ToolRun json = gridinfo({"--geo", "--json", EXAMPLES_DIR "/hills.asc", FIXTURES_DIR "/S12E130.hgt"});
    EXPECT_EQ(json.exitCode, 0) << json.errors;
    std::istringstream lines(json.output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json hills = nlohmann::json::parse(line);
    EXPECT_EQ(hills["kMDItemPixelWidth"], 160);
    EXPECT_EQ(hills["geotransform"], nlohmann::json::parse("[500000.0, 30.0, 0.0, 4103600.0, 0.0, -30.0]"));
    EXPECT_TRUE(hills["crs_wkt"].is_null() && hills["epsg"].is_null() && hills["wgs84_bounds"].is_null());
    EXPECT_EQ(hills["value_range"], nlohmann::json::parse("[152.0, 1547.0]"));
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json tile = nlohmann::json::parse(line);
    EXPECT_EQ(tile["epsg"], 4326);
    EXPECT_EQ(tile["registration"], "point");
    EXPECT_TRUE(tile["crs_wkt"].get<std::string>().starts_with("GEOGCRS[\"WGS 84\""));
    const auto bounds = tile["wgs84_bounds"].get<std::vector<double>>();
    ASSERT_EQ(bounds.size(), 4u);
    EXPECT_NEAR(bounds[0], 130 - 0.5 / 1200, 1e-12);
    EXPECT_NEAR(bounds[3], -11 + 0.5 / 1200, 1e-12);
}

TEST(GridinfoTest, ReportsTheSizeOfEveryExample) {
    const struct {
        const char *name;
        int width, height;
    } examples[] = {
        {"hills.asc", 160, 120},     {"coast.asc", 120, 90},   {"ridge.bil", 200, 150},   {"valley.flt", 180, 120},
        {"N46E008.hgt", 1201, 1201}, {"crater.grd", 150, 110}, {"crater6.grd", 150, 110}, {"crater7.grd", 150, 110},
    };
    for (const auto &example : examples) {
        const std::string path = std::string(EXAMPLES_DIR "/") + example.name;
        const ToolRun run = gridinfo({"--json", path});
        EXPECT_EQ(run.exitCode, 0) << example.name << ": " << run.errors;
        EXPECT_EQ(run.output, "{\"path\": \"" + path +
                                  "\", \"recognized\": true, \"kMDItemPixelWidth\": " + std::to_string(example.width) +
                                  ", \"kMDItemPixelHeight\": " + std::to_string(example.height) + "}\n")
            << example.name;
    }
}

TEST(GridinfoTest, ReportsTheExamplesAtPathsUpToTheSystemsLimit) {
    TempDir dir;
    const std::string folder = examplesAtThePathLimit(dir.path());
    std::vector<std::string> arguments{"--json"};
    for (const std::string &path : examplePaths(folder)) arguments.push_back(path);
    const ToolRun run = gridinfo(arguments);
    std::string output = run.output;
    for (std::size_t at; (at = output.find(folder)) != std::string::npos;)
        output.replace(at, folder.size(), EXAMPLES_DIR);
    arguments = {"--json"};
    for (const std::string &path : examplePaths()) arguments.push_back(path);
    const ToolRun expected = gridinfo(arguments);
    EXPECT_EQ(run.exitCode, expected.exitCode) << run.errors.substr(0, 200);
    EXPECT_EQ(output, expected.output);
    EXPECT_NE(expected.output.find("\"recognized\": true"), std::string::npos);
}

// -r: folders walked in name order, links not followed, answers in order whatever thread
// made them, a summary by extension on standard error and nothing else there when it is
// not a terminal.
TEST(GridinfoTest, RecursiveWalksFoldersAndSummarises) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/b/deeper");
    dir.write("a.asc", kGrid);
    dir.write("b/deeper/c.ASC", kGrid);
    dir.write("b/notes.txt", "not a grid\n");
    std::filesystem::create_symlink(dir.path() + "/b", dir.path() + "/linked-folder");
    std::filesystem::create_symlink(dir.path() + "/a.asc", dir.path() + "/linked.asc");
    // Enough files that several threads answer.
    for (int i = 0; i < 40; ++i) dir.write("b/many-" + std::to_string(100 + i) + ".asc", kGrid);

    const ToolRun run = gridinfo({"-r", "--json", dir.path()});
    EXPECT_EQ(run.exitCode, 1) << "notes.txt is no grid";
    std::vector<std::string> paths;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find(dir.path());
        ASSERT_NE(start, std::string::npos) << line;
        paths.push_back(
            line.substr(start + dir.path().size() + 1, line.find('"', start) - start - dir.path().size() - 1));
    }
    std::vector<std::string> expected = {"a.asc", "b/deeper/c.ASC"};
    for (int i = 0; i < 40; ++i) expected.push_back("b/many-" + std::to_string(100 + i) + ".asc");
    expected.push_back("b/notes.txt");
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(run.errors, "43 files: 42 recognised as grids, 0 E00 exports (no size), 1 not\n"
                          "  .asc             42 recognised        0 E00        0 not\n"
                          "  .txt              0 recognised        0 E00        1 not\n");
}

// On a terminal a progress line is drawn on standard error, and erased before each answer.
TEST(GridinfoTest, RecursiveShowsProgressOnATerminal) {
    TempDir dir;
    dir.write("a.asc", kGrid);
    dir.write("b.asc", kGrid);
    // script(1) gives the command a terminal; its output is what the terminal showed.
    const ToolRun run = runTool("/usr/bin/script", {"-qec", std::string(GRIDINFO) + " -r " + dir.path(), "/dev/null"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.output.find("1 of 2 files"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("2 of 2 files\r\033[K"), std::string::npos) << "erased at the end: " << run.output;
}

TEST(GridinfoTest, UnrecognisedFilesExitOne) {
    TempDir dir;
    const std::string grid = dir.write("g.asc", kGrid);
    const std::string odd = dir.write("say \"hi\"\n.txt", "hello\n");
    const ToolRun json = gridinfo({"--json", grid, odd});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.output.find("{\"path\": \"" + dir.path() +
                               "/say \\\"hi\\\"\\n.txt\", \"recognized\": false, \"reason\": \"not a grid: no reader "
                               "recognises its content\"}\n"),
              std::string::npos)
        << json.output;

    // A name's control characters are shown escaped: one line, and nothing a terminal acts on.
    const std::string escape = dir.write("\x1b]0;title\x07\\.asc", "hello\n");
    const ToolRun plain = gridinfo({grid, odd, escape, dir.path() + "/missing.asc"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.output, grid + "\n  kMDItemPixelWidth = 300\n  kMDItemPixelHeight = 200\n\n" + dir.path() +
                                "/say \"hi\"\\x0a.txt\n  not a grid: no reader recognises its content\n\n" +
                                dir.path() +
                                "/\\x1b]0;title\\x07\\\\.asc\n  not a grid: no reader recognises its content\n\n" +
                                dir.path() + "/missing.asc\n  cannot open: No such file or directory\n");
}

// Without /proc (a sandbox that hides it), gridinfo cannot tell where it is installed: it
// says so, and never loads a bundle of the current folder, which anyone may have put there.
TEST(GridinfoTest, NoBundleIsLoadedFromTheCurrentFolder) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime needs /proc";
#endif
    TempDir dir;
    std::filesystem::copy(GRIDS_BUNDLE_DIR, dir.path() + "/GridImporter.mdimporter",
                          std::filesystem::copy_options::recursive);
    const std::string grid = dir.write("g.asc", kGrid);
    // The dynamic loader finds the platform library through $ORIGIN, which it too reads from
    // /proc: here it is told where the library is.
    const std::string privateFolder = std::filesystem::path(GRIDS_BUNDLE_DIR).parent_path().string();
    const ToolRun run =
        runTool("/usr/bin/bwrap", {"--ro-bind", "/", "/", "--tmpfs", "/proc", "--dev", "/dev", "--chdir", dir.path(),
                                   "--setenv", "LD_LIBRARY_PATH", privateFolder, GRIDINFO, "g.asc"});
    if (run.errors.find("bwrap:") != std::string::npos) GTEST_SKIP() << "no sandbox here: " << run.errors;
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "gridinfo: cannot find the importer bundle installed with this program (/proc/self/exe: No "
                          "such file or directory); name it with --bundle DIR\n");
}

// A host probes sizes in its own process: a directory that claims gigabytes of tags (40 of
// 64 MiB, all at one place of a sparse file) is sized within a small address space.
TEST(GridinfoTest, ATagBombIsSizedWithinASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime reserves terabytes of address space";
#endif
    TempDir dir;
    const std::string bomb = writeTagBomb(dir.path() + "/tags.bil");
    const ToolRun run = runTool("/usr/bin/prlimit", {"--as=" + std::to_string(512 << 20), GRIDINFO, "--json", bomb});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.output.find("\"kMDItemPixelWidth\": 10, \"kMDItemPixelHeight\": 10"), std::string::npos)
        << run.output;
}

// The files beside a band raster or a float grid (its header, a projection, statistics, a
// world file) are no grids, though their names lead to the same header.
TEST(GridinfoTest, CompanionFilesAreNoGrids) {
    TempDir dir;
    const std::string bil = dir.write("ridge.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    dir.write("ridge.hdr", contentsOf(EXAMPLES_DIR "/ridge.hdr"));
    const std::string flt = dir.write("valley.flt", contentsOf(EXAMPLES_DIR "/valley.flt"));
    dir.write("valley.hdr", contentsOf(EXAMPLES_DIR "/valley.hdr"));
    std::vector<std::string> companions = {dir.path() + "/ridge.hdr", dir.path() + "/valley.hdr"};
    for (const char *name : {"ridge.prj", "ridge.stx", "ridge.blw", "valley.prj"}) {
        companions.push_back(dir.write(name, "PROJCS[\"UTM\"]\n"));
    }
    for (const std::string &companion : companions) {
        const ToolRun run = gridinfo({"--json", companion});
        EXPECT_EQ(run.exitCode, 1) << companion;
        EXPECT_NE(run.output.find("\"recognized\": false"), std::string::npos) << companion << ": " << run.output;
    }
    EXPECT_EQ(gridinfo({bil, flt}).exitCode, 0);
}

TEST(GridinfoTest, VersionIsThePackages) {
    const ToolRun run = gridinfo({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "gridinfo " GRIDS_VERSION "\n");
}

TEST(GridinfoTest, UsageErrorsExitTwoWithOneLineThatNamesTheFault) {
    const struct {
        std::vector<std::string> arguments;
        std::string fault;
    } usages[] = {
        {{}, "expected at least one file"},
        {{"--json"}, "expected at least one file"},
        {{"--bundle"}, "option --bundle needs a value"},
        {{"--frobnicate", "x.asc"}, "unknown option --frobnicate"},
        {{"-q", "x.asc"}, "unknown option -q"},
    };
    for (const auto &usage : usages) {
        const ToolRun run = gridinfo(usage.arguments);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(usage.arguments);
        EXPECT_EQ(run.errors, "gridinfo: " + usage.fault + "; see gridinfo --help\n");
    }
    EXPECT_TRUE(gridinfo({"-h"}).output.starts_with("usage: gridinfo"));
}

// An E00 export is a grid whose size the importer does not report: the line says so, the
// summary counts it apart, and it is no failure.
TEST(GridinfoTest, E00ExportsAreToldApart) {
    const ToolRun plain = gridinfo({EXAMPLES_DIR "/lakes.e00", EXAMPLES_DIR "/hills.asc"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(
        plain.output.starts_with(EXAMPLES_DIR "/lakes.e00\n  E00 export: the importer reports no size for it\n"))
        << plain.output;
    const ToolRun json = gridinfo({"--json", EXAMPLES_DIR "/lakes-compressed.e00", "/nonexistent.asc"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.output, "{\"path\": \"" EXAMPLES_DIR "/lakes-compressed.e00\", \"recognized\": false, \"reason\": "
                           "\"E00 export: the importer reports no size for it\"}\n"
                           "{\"path\": \"/nonexistent.asc\", \"recognized\": false, \"reason\": \"cannot open: No "
                           "such file or directory\"}\n");
}

std::string builtPlist() { return contentsOf(GRIDS_BUNDLE_DIR "/Contents/Info.plist"); }

TEST(GridinfoTest, BrokenBundlesAreReportedClearly) {
    const std::string plist = builtPlist();
    const std::string factoryID = "97AE239C-A52B-48B0-9E61-0DE5A62CB19E";
    struct Case {
        const char *name;
        std::string plist;  // empty: no Info.plist at all
        std::string message;
    } cases[] = {
        {"no property list", "", "cannot read"},
        {"not a property list", "<html>hello</html>", "is not a property list"},
        {"no executable key", replacedOnce(plist, "<key>CFBundleExecutable</key>", "<key>Executable</key>"),
         "has no CFBundleExecutable"},
        {"executable outside the bundle",
         replacedOnce(plist, "<string>GridImporter</string>\n\t<key>CFBundleIdentifier",
                      "<string>../../../x</string>\n\t<key>CFBundleIdentifier"),
         "must be a file name"},
        {"missing executable",
         replacedOnce(plist, "<string>GridImporter</string>\n\t<key>CFBundleIdentifier",
                      "<string>Elsewhere</string>\n\t<key>CFBundleIdentifier"),
         "cannot load"},
        {"no type table", replacedOnce(plist, "<key>CFPlugInTypes</key>", "<key>Types</key>"), "has no CFPlugInTypes"},
        {"no importer type", replacedOnce(plist, "<key>8B08C4BF-415B-11D8-B3F9-0003936726FC</key>", "<key>x</key>"),
         "no factory for kMDImporterTypeID"},
        {"no factory table", replacedOnce(plist, "<key>CFPlugInFactories</key>", "<key>Factories</key>"),
         "has no CFPlugInFactories"},
        {"factory not in the table", replacedOnce(plist, "<key>" + factoryID + "</key>", "<key>x</key>"),
         "no function for factory " + factoryID},
        {"missing symbol", replacedOnce(plist, "MetadataImporterPluginFactory", "NoSuchFactory"),
         "has no symbol NoSuchFactory"},
    };
    TempDir dir;
    const std::string grid = dir.write("g.asc", kGrid);
    for (const Case &c : cases) {
        const std::string bundle = dir.path() + "/" + c.name + ".mdimporter";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::filesystem::create_symlink(GRIDS_BUNDLE_DIR "/Contents/MacOS/GridImporter",
                                        bundle + "/Contents/MacOS/GridImporter");
        if (!c.plist.empty()) std::ofstream(bundle + "/Contents/Info.plist") << c.plist;
        const ToolRun run = gridinfo({"--bundle", bundle, grid});
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.name << ": " << run.errors;
        EXPECT_EQ(run.output, "") << c.name;
    }
}

TEST(GridinfoTest, ARenamedKeyCaseStillLoads) {
    // Identifiers are compared as UUIDs, not as text.
    TempDir dir;
    const std::string bundle = dir.path() + "/lower.mdimporter";
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    std::filesystem::create_symlink(GRIDS_BUNDLE_DIR "/Contents/MacOS/GridImporter",
                                    bundle + "/Contents/MacOS/GridImporter");
    std::ofstream(bundle + "/Contents/Info.plist")
        << replacedOnce(builtPlist(), "<key>8B08C4BF-415B-11D8-B3F9-0003936726FC</key>",
                        "<key>8b08c4bf-415b-11d8-b3f9-0003936726fc</key>");
    const ToolRun run = gridinfo({"--bundle", bundle, dir.write("g.asc", kGrid)});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
}

}  // namespace

namespace {

// Paths that are no regular file, or that cannot be read: each answered at once with the
// reason on one line, exit status 1.
TEST(GridinfoTest, FileSystemCornersAreAnsweredWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.path() + "/waiting.asc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.path() + "/gone.asc", dir.path() + "/dangling.asc");
    const struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {fifo, "is a FIFO, not a file"},
        {dir.path(), "is a folder"},
        {"/dev/null", "is a device, not a file"},
        {dir.path() + "/dangling.asc", "No such file or directory"},
    };
    for (const auto &c : cases) {
        const ToolRun run = gridinfo({c.path});
        EXPECT_EQ(run.exitCode, 1) << c.path;
        EXPECT_EQ(run.output, c.path + "\n  cannot open: " + c.reason + "\n");
        const ToolRun drawn = runTool(GRID2PNG, {c.path, dir.path() + "/out.png"});
        EXPECT_EQ(drawn.exitCode, 1) << c.path;
        EXPECT_EQ(drawn.errors, "grid2png: cannot open " + c.path + ": " + c.reason + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out.png"));
    // Without read permission (root reads anyway, so only another user can see this).
    if (geteuid() != 0) {
        const std::string locked = dir.write("locked.asc", kGrid);
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_EQ(gridinfo({locked}).output, locked + "\n  cannot open: Permission denied\n");
    }
}

// Names as file systems allow them: spaces, line feeds, bytes that are not UTF-8.
TEST(GridinfoTest, OddNamesAreReadAndPrinted) {
    TempDir dir;
    const std::string spaced = dir.write("a grid.asc", kGrid);
    const std::string broken = dir.write("line\nfeed.asc", kGrid);
    const std::string latin1 = dir.write("h\xf6he.asc", kGrid);
    const ToolRun run = gridinfo({"--json", spaced, broken, latin1});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const std::string size = "\"recognized\": true, \"kMDItemPixelWidth\": 300, \"kMDItemPixelHeight\": 200}\n";
    EXPECT_EQ(run.output, "{\"path\": \"" + spaced + "\", " + size + "{\"path\": \"" + dir.path() +
                              "/line\\nfeed.asc\", " + size + "{\"path\": \"" + dir.path() +
                              "/h\xef\xbf\xbdhe.asc\", " + size);
    const std::string drawable = dir.write("\xf6.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n");
    const ToolRun drawn = runTool(GRID2PNG, {drawable, dir.path() + "/\xf6.png"});
    EXPECT_EQ(drawn.exitCode, 0) << drawn.errors;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/\xf6.png"));
}

}  // namespace
