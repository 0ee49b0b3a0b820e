// The batch report and a fit picture in a real browser: Debian's chromium, headless, takes screenshots
// (which must not be blank), prints the DOM (one table row per spectrum, one chart per fitted gas) and
// logs console messages to standard error (there must be none). Run as root, the test installs chromium
// when it is missing; otherwise, or when the installation fails, it skips and says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "fit/fit_picture.h"
#include "run/batch_report.h"
#include "run/simulated_spectra.h"

#ifdef KESH_HAVE_PNG
#include <png.h>
#endif

namespace kesh {
namespace {

namespace fs = std::filesystem;

// Returns the raw status of std::system; callers only compare it with 0, so a nonzero exit, a
// signal or a timeout all count as failure.
int shell(const std::string& command) { return std::system(command.c_str()); }

// The chromium binary, installed through apt-get when missing and running as root. Concurrent test
// programs (ctest -j, sibling work trees) serialise the installation on one lock file.
std::string chromium(std::string& skipReason) {
    // Tried in order, and the first path that exists wins; after an installation only the first
    // path is accepted.
    const char* const candidates[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser"};
    for (const char* c : candidates)
        if (fs::exists(c)) return c;
    // Only root may install, so anyone else gets an empty path and a reason, which
    // KESH_REQUIRE_CHROMIUM turns into a skip.
    if (geteuid() != 0) {
        skipReason = "chromium is not installed and installing it (apt-get install chromium) needs root";
        return "";
    }
    // flock serialises concurrent installers on one lock file. Inside the lock, `command -v
    // chromium` skips the work when another process has just installed it. The install is tried
    // without an index update first, then again after apt-get update. The dpkg lock timeout of 600
    // s waits for other apt users, and all output goes to the log named in the skip reason.
    const std::string install =
        "flock /tmp/kesh5-chromium-install.lock sh -c 'command -v chromium >/dev/null || "
        "(DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 chromium || "
        "(apt-get update -qq -o DPkg::Lock::Timeout=600 && DEBIAN_FRONTEND=noninteractive apt-get install -y "
        "-qq -o DPkg::Lock::Timeout=600 chromium))' >/tmp/kesh5-chromium-install.log 2>&1";
    // A zero exit is not enough on its own: the binary must also exist at the first candidate
    // path.
    if (shell(install) != 0 || !fs::exists(candidates[0])) {
        skipReason = "apt-get install chromium failed (see /tmp/kesh5-chromium-install.log)";
        return "";
    }
    return candidates[0];
}

// The variable is declared outside the do/while so the test body can use it afterwards. GTEST_SKIP
// returns from the enclosing function, so this must sit directly in a TEST body.
#define KESH_REQUIRE_CHROMIUM(variable)            \
    std::string variable;                          \
    do {                                           \
        std::string why;                           \
        variable = chromium(why);                  \
        if (variable.empty()) GTEST_SKIP() << why; \
    } while (0)

// status stays -1 until a run sets it. With --dump-dom, stdoutText holds the serialised DOM.
struct BrowserOutput {
    int status = -1;
    std::string stdoutText;
    std::string consoleMessages;  // the lines chromium logs for the page's console
};

// One headless chromium run on a local file, with a fresh empty profile and no network use of its own.
BrowserOutput runBrowser(const std::string& binary, const test::TempDir& dir, const std::string& page,
                         const std::vector<std::string>& arguments) {
    // --enable-logging=stderr makes chromium write page console messages to standard error, where
    // runBrowser filters them.
    static const char* const kFlags =
        " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --enable-logging=stderr --v=0";
    // The profile is wiped and recreated on every run, so a DOM dump and a later screenshot in the
    // same TempDir share no browser state.
    const fs::path profile = dir.path() / "profile";
    fs::remove_all(profile);
    fs::create_directories(profile);
    // timeout bounds a hung browser to 120 s, and its nonzero status then fails the status checks.
    std::string command = "timeout 120 " + binary + kFlags + " --user-data-dir='" + profile.string() + "'";
    for (const std::string& a : arguments) command += " " + a;
    command += " 'file://" + fs::absolute(page).string() + "' >'" + dir.file("stdout.txt") + "' 2>'" +
               dir.file("stderr.txt") + "'";
    BrowserOutput out;
    out.status = shell(command);
    out.stdoutText = test::readText(dir.file("stdout.txt"));
    const std::string err = test::readText(dir.file("stderr.txt"));
    // Splits stderr into lines and keeps only those containing ":CONSOLE". A last line without a
    // newline is still handled because end falls back to err.size().
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.find(":CONSOLE") != std::string::npos) out.consoleMessages += line + "\n";
        start = end + 1;
    }
    return out;
}

// rgb holds packed 8-bit RGB triples, total is width times height, and nonWhite counts pixels with
// any channel below 245.
struct Pixels {
    std::size_t total = 0;
    std::size_t nonWhite = 0;
    std::size_t near(unsigned r, unsigned g, unsigned b) const;
    std::vector<unsigned char> rgb;
};

// Counts pixels whose three channels are each within 39 of the target. For the target (0, 114,
// 178), the pixel (20, 100, 200) differs by 20, 14 and 22 and is counted; (45, 114, 178) is not.
std::size_t Pixels::near(unsigned r, unsigned g, unsigned b) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (std::abs(int(rgb[i]) - int(r)) < 40 && std::abs(int(rgb[i + 1]) - int(g)) < 40 &&
            std::abs(int(rgb[i + 2]) - int(b)) < 40)
            ++n;
    return n;
}

// Decodes a screenshot; fails the test when it cannot.
Pixels readPng(const std::string& file) {
    // Without libpng this returns an empty Pixels, so tests call KESH_REQUIRE_PNG first and skip.
    Pixels p;
#ifdef KESH_HAVE_PNG
    // The simplified libpng API needs a zeroed png_image with its version set before reading
    // begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        ADD_FAILURE() << "cannot read " << file << ": " << image.message;
        return p;
    }
    // Forcing RGB gives three bytes per pixel whatever the file holds, so PNG_IMAGE_SIZE is width
    // times height times 3. A row stride of 0 below means tightly packed rows.
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << file << ": " << image.message;
        return p;
    }
    // total is set only after a successful decode, so on failure it stays 0 and the size check in
    // screenshot fails as well.
    p.total = std::size_t(image.width) * image.height;
    for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        if (p.rgb[i] < 245 || p.rgb[i + 1] < 245 || p.rgb[i + 2] < 245) ++p.nonWhite;
#else
    (void)file;
#endif
    return p;
}

#ifdef KESH_HAVE_PNG
// With libpng present the check is a no-op; otherwise it skips the calling test, and like the
// chromium check it must be used in a TEST body.
#define KESH_REQUIRE_PNG() (void)0
#else
#define KESH_REQUIRE_PNG() \
    GTEST_SKIP() << "libpng (Debian package libpng-dev) was not found at configure time"
#endif

// A screenshot of a page at the given window size, decoded; fails the test when the browser fails, logs
// console messages, or draws next to nothing.
Pixels screenshot(const std::string& browser, const test::TempDir& dir, const std::string& page,
                  unsigned width, unsigned height) {
    // The same screenshot.png is overwritten by each call in one TempDir.
    const std::string png = dir.file("screenshot.png");
    const BrowserOutput shot =
        runBrowser(browser, dir, page,
                   {"--window-size=" + std::to_string(width) + "," + std::to_string(height),
                    "--screenshot='" + png + "'"});
    // These are EXPECTs rather than ASSERTs, so a failed run still returns the pixels for the
    // caller's colour checks.
    EXPECT_EQ(shot.status, 0);
    EXPECT_EQ(shot.consoleMessages, "");
    const Pixels p = readPng(png);
    EXPECT_EQ(p.total, std::size_t(width) * height);
    // More than 2% of pixels must be non-white; for 1200 by 1400 that is over 33,600 pixels.
    EXPECT_GT(p.nonWhite, p.total / 50) << "the screenshot is nearly blank";
    return p;
}

// The search restarts at at + 1, so overlapping occurrences are counted too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Six rows: row 3 is Missing with no acquisition time, row 5 is Failed, and the other four are
// fitted, all linking to the fit.svg written beside the report. Row 6 alone has high
// autocorrelation, a noise ratio of 4 and structure set. As an example of the values, CH4 at k = 3
// is 1.9 + 0.15 = 2.05.
BatchReport campaign() {
    BatchReport b;
    b.title = "kesh5.csv";
    const char* const times[] = {
        "2014-05-21T09:15:00+02:00", "2014-05-21T09:45:00+02:00", "",
        "2014-05-21T10:45:00+02:00", "2014-05-21T11:15:00+02:00", "2014-05-21T11:45:00+02:00"};
    for (int k = 0; k < 6; ++k) {
        ResultsRow r;
        r.position = k + 1;
        r.file = "air_0" + std::to_string(k + 1) + ".0";
        r.acquired = times[k];
        if (k == 2) {
            r.status = ResultStatus::Missing;
            r.message = "file not found";
        } else if (k == 4) {
            r.status = ResultStatus::Failed;
            r.message = "Error reading air_05.0: file ends early";
        } else {
            r.fitted = true;
            r.components = 3;
            r.values = {{"CH4", "ppm", 1.9f + 0.05f * k, 0.02f},
                        {"H2O", "%", 1.0f + 0.1f * k, 0.01f},
                        {"CO2", "ppm", 420.0f - k, 1.5f},
                        {"shift", "cm-1", 0.001f, 0.0002f}};
            r.rms = 0.0012f;
            r.lag1Autocorrelation = k == 5 ? 0.9 : 0.05;
            r.noiseRatio = k == 5 ? 4.0 : 1.05;
            r.structure = k == 5;
            r.picture = "fit.svg";
        }
        b.rows.push_back(r);
    }
    return b;
}

// 4000 points run from 2995 to 3070 cm-1 with one Lorentzian-shaped line per gas, at 3020 (CH4)
// and 3041 (H2O), half-width 0.1. At 3020, u = 0 and ch4 = exp(-0.4) ≈ 0.670. The measured curve
// adds a deterministic sine term of ±0.003, so the residual is exactly that term.
FitPictureData fitPicture() {
    FitPictureData d;
    d.spectrumName = "air_01.0";
    d.amounts = {{"CH4", 1.91, 0.02, "ppm"}, {"H2O", 1.06, 0.01, "%"}};
    d.rms = 0.0012;
    d.iterations = 6;
    d.gases = {{"CH4", {}}, {"H2O", {}}};
    for (int i = 0; i < 4000; ++i) {
        const double nu = 2995.0 + 75.0 * i / 3999.0;
        const double u = (nu - 3020.0) / 0.1, w = (nu - 3041.0) / 0.1;
        const double ch4 = std::exp(-0.4 / (1 + u * u)), h2o = std::exp(-0.6 / (1 + w * w));
        d.wavenumbers.push_back(nu);
        d.gases[0].transmission.push_back(ch4);
        d.gases[1].transmission.push_back(h2o);
        d.measured.push_back(ch4 * h2o + 0.003 * std::sin(i * 12.9898));
        d.fitted.push_back(ch4 * h2o);
        d.residual.push_back(d.measured.back() - d.fitted.back());
    }
    return d;
}

// The policy allows inline script but blocks the image, so both a ReferenceError and a CSP
// violation reach the console. This proves the ":CONSOLE" filter sees what the other tests require
// to be absent.
TEST(Browser, ConsoleErrorsOfAPageAreSeen) {
    KESH_REQUIRE_CHROMIUM(browser);
    test::TempDir dir;
    // A page that breaks the rules the report keeps: a script error and a resource from elsewhere.
    test::writeText(
        dir.file("bad.html"),
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\""
        " content=\"default-src 'none'; script-src 'unsafe-inline'\"></head><body><p>x</p>"
        "<img src=\"http://127.0.0.1:9/a.png\"><script>undefinedFunction();</script></body></html>");
    // The exit status is not checked; only the console lines matter here.
    const BrowserOutput out = runBrowser(browser, dir, dir.file("bad.html"), {"--dump-dom"});
    EXPECT_NE(out.consoleMessages.find("undefinedFunction"), std::string::npos) << out.consoleMessages;
    EXPECT_NE(out.consoleMessages.find("Content Security Policy"), std::string::npos) << out.consoleMessages;
}

TEST(Browser, BatchReportShowsItsRowsAndChartsWithoutErrors) {
    KESH_REQUIRE_CHROMIUM(browser);
    KESH_REQUIRE_PNG();
    test::TempDir dir;
    const std::string report = dir.file("kesh5_report.html");
    ASSERT_TRUE(writeBatchReport(report, campaign()));
    test::writeText(dir.file("fit.svg"), renderFitPicture(fitPicture()));

    // The DOM dump must show all six rows and one chart for each of CH4, H2O and CO2, found by
    // data-parameter.
    const BrowserOutput dom = runBrowser(browser, dir, report, {"--dump-dom"});
    ASSERT_EQ(dom.status, 0);
    EXPECT_EQ(dom.consoleMessages, "");
    EXPECT_EQ(count(dom.stdoutText, "<tr class=\"spectrum "), 6u) << dom.stdoutText.substr(0, 2000);
    EXPECT_EQ(count(dom.stdoutText, "<svg class=\"chart\""), 3u);
    for (const char* gas : {"CH4", "H2O", "CO2"})
        EXPECT_NE(dom.stdoutText.find("data-parameter=\"" + std::string(gas) + "\""), std::string::npos)
            << gas;

    // 0x0072B2 must appear for chart points and 0xFDE8E8 for the marked failed and missing rows.
    const Pixels p = screenshot(browser, dir, report, 1200, 1400);
    EXPECT_GT(p.near(0x00, 0x72, 0xB2), 50u) << "no chart points drawn";
    EXPECT_GT(p.near(0xfd, 0xe8, 0xe8), 500u) << "failed and missing rows not marked";
}

// The report of a real batch: three simulated spectra, one cut short (failed, -kg) and one missing, fitted
// for CO and N2O. Five rows, a chart per fitted gas, no console message, and every link to a fit picture
// leads to a picture the batch kept, which the browser draws too.
TEST(Browser, ReportOfARealBatchWithFailedAndMissingSpectra) {
    KESH_REQUIRE_CHROMIUM(browser);
    KESH_REQUIRE_PNG();
    test::TempDir dir;
    // inst receives the installed examples and serves as KESH5; work holds the spectra, the list
    // and the batch outputs.
    const fs::path inst = dir.path() / "inst", work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work);
    // The CO and N2O amounts for s1, s2 and s3, each simulated at 0.05 spacing.
    const std::pair<const char*, const char*> amounts[] = {
        {"100.0", "20.0"}, {"120.0", "22.0"}, {"90.0", "25.0"}};
    for (int k = 0; k < 3; ++k) {
        const test::RunResult sim = test::simulateSpectrum(work, inst, "s" + std::to_string(k + 1), "0.05",
                                                           amounts[k].first, amounts[k].second);
        ASSERT_EQ(sim.exitCode, 0) << sim.output;
    }
    test::writeSimulationFit(work);
    const std::string whole = test::readText(work / "s1.spc");
    // The first half of s1.spc's bytes makes a spectrum that ends early, so its row fails.
    test::writeText(work / "cut.spc", whole.substr(0, whole.size() / 2));
    // gone.spc is never written, so its row is missing; five entries give five rows, three of them
    // fitted.
    test::writeText(work / "list.txt", "s1.spc\ncut.spc\ns2.spc\ngone.spc\ns3.spc\n");
    const test::RunResult batch = test::runKesh(
        work, {"-l", "-in:fit.prm", "-ff:list.txt", "-cv:campaign.csv", "-kg"}, {{"KESH5", inst.string()}});
    ASSERT_EQ(batch.exitCode, 1) << batch.output;  // one spectrum failed
    const std::string report = (work / "campaign_report.html").string();
    ASSERT_TRUE(fs::exists(report)) << batch.output;

    const BrowserOutput dom = runBrowser(browser, dir, report, {"--dump-dom"});
    ASSERT_EQ(dom.status, 0);
    EXPECT_EQ(dom.consoleMessages, "");
    EXPECT_EQ(count(dom.stdoutText, "<tr class=\"spectrum "), 5u) << dom.stdoutText.substr(0, 2000);
    EXPECT_EQ(count(dom.stdoutText, "<tr class=\"spectrum failed\">"), 1u);
    EXPECT_EQ(count(dom.stdoutText, "<tr class=\"spectrum missing\">"), 1u);
    EXPECT_EQ(count(dom.stdoutText, "<svg class=\"chart\""), 2u);
    for (const char* gas : {"CO", "N2O"})
        EXPECT_NE(dom.stdoutText.find("data-parameter=\"" + std::string(gas) + "\""), std::string::npos)
            << gas;
    // One picture link per fitted row, each of which must be a regular file in work.
    const std::vector<std::string> links = test::pictureLinks(dom.stdoutText);
    EXPECT_EQ(links.size(), 3u);
    for (const std::string& link : links) EXPECT_TRUE(fs::is_regular_file(work / link)) << link;

    const Pixels p = screenshot(browser, dir, report, 1200, 1400);
    EXPECT_GT(p.near(0x00, 0x72, 0xB2), 50u) << "no chart points drawn";
    EXPECT_GT(p.near(0xfd, 0xe8, 0xe8), 200u) << "failed and missing rows not marked";
    // The guard keeps front() off an empty vector; 0xD55E00 is the colour required for the fitted
    // line.
    if (!links.empty()) {
        // This reuses dir, so the profile and screenshot.png of the report run are replaced.
        const Pixels fit = screenshot(browser, dir, (work / links.front()).string(), 1120, 900);
        EXPECT_GT(fit.near(0xD5, 0x5E, 0x00), 300u)
            << "the fitted line of " << links.front() << " is not drawn";
    }
}

// The picture the program writes: the README demo (CO and N2O) fitted by the real binary.
TEST(Browser, FitPictureOfTheDemoIsDrawn) {
    KESH_REQUIRE_CHROMIUM(browser);
    KESH_REQUIRE_PNG();
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    test::installExamples(inst);
    // Running in inst with kesh5.prm is expected to leave Last_fit.svg there.
    const test::RunResult fit = test::runKesh(inst, {"-in:kesh5.prm"}, {{"KESH5", inst.string()}});
    ASSERT_EQ(fit.exitCode, 0) << fit.output;
    const std::string picture = (inst / "Last_fit.svg").string();
    ASSERT_TRUE(fs::exists(picture)) << fit.output;
    // Each of the four series colours must cover more than 300 pixels of a 1120 by 900 screenshot.
    const Pixels p = screenshot(browser, dir, picture, 1120, 900);
    EXPECT_GT(p.near(0xD5, 0x5E, 0x00), 300u) << "the fitted line is not drawn";
    EXPECT_GT(p.near(0x00, 0x72, 0xB2), 300u) << "the residual is not drawn";
    EXPECT_GT(p.near(0x00, 0x9E, 0x73), 300u) << "the first gas (CO) is not drawn";
    EXPECT_GT(p.near(0xE6, 0x9F, 0x00), 300u) << "the second gas (N2O) is not drawn";
}

}  // namespace
}  // namespace kesh
