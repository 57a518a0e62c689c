// What the converter writes besides its files, run as the built program:
// standard input and output, --preserve, --verbose and --quiet, warnings
// for what a picture loses, --info as JSON, names quoted for a terminal,
// and on a terminal the refusal to send it a picture and the progress line
// fitted to its width.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/tools/ConvertTestSupport.h"
#include "tools/ConvertInfo.h"
#include "tools/ConvertQuote.h"
#include "tools/ConvertReport.h"

using namespace converttest;
namespace fs = std::filesystem;

namespace {

// The tests use these pictures only as inputs or copy them first; what they write goes to the
// scratch folder.
const fs::path kSuite = fs::path(LUMET_TESTDATA) / "pngsuite";
const fs::path kBmp = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp";

class ConvertOutput : public TToolTest {
protected:
    ConvertOutput() : TToolTest("lumet-output-test") {}
};

// Runs the program with standard output or error (Fds) on a new terminal of
// Columns columns and returns what the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args, std::vector<int> fds, unsigned short columns,
                          const fs::path& scratch, int& status)
{
    // The test keeps the master side and the program gets the slave side. O_NOCTTY stops the new
    // terminal from becoming the controlling terminal of the test. On failure status is left as
    // the caller set it, so a caller that starts with -1 sees its status check fail.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no terminal";
    // The size is set before the program starts, so it is already there when the program first
    // asks for the width.
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = columns;
    ::ioctl(master, TIOCSWINSZ, &ws);
    // Copied into a string, because ptsname returns a buffer that a later call may overwrite.
    const std::string slave = ::ptsname(master);
    const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slaveFd, &t);
    t.c_oflag &= ~tcflag_t(OPOST);  // the bytes as written, no CR added
    ::tcsetattr(slaveFd, TCSANOW, &t);

    // Only the streams listed in fds go to the terminal. The parent closes its own slave
    // descriptor right after, or the master would never report a hang-up when the program ends.
    const pid_t pid = SpawnTool(args, scratch, {}, slaveFd, fds);
    ::close(slaveFd);

    // Drained as it comes, so that the program never waits on a full terminal.
    std::string received;
    // Waits at most 100 ms for output and looks for the program's end only when a read brought
    // nothing. As long as data keeps coming, the continue goes straight back to reading.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                received.append(buf, size_t(n));
                continue;
            }
        }
        int st = 0;
        // WNOHANG keeps this from blocking, so a program that is silent but still running sends
        // the loop back to reading.
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            // A death by signal becomes 128 plus its number, as shells report it: signal 11 gives
            // 139, which cannot pass for the expected 0 or 1.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
    }
    // The program can exit with bytes still held by the terminal. This loop takes them and stops
    // after 50 ms of silence or at a read that gives nothing.
    for (char buf[4096];;) {  // what is left after the end
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, size_t(n));
    }
    ::close(master);
    return received;
}

} // namespace

TEST_F(ConvertOutput, StandardInputAndOutputGiveTheSameBytesAsFiles)
{
    const fs::path png = kSuite / "basn3p04.png";
    // These two ordinary conversions produce the reference files. Every case below has to match
    // one of them byte for byte, so they must succeed first.
    ASSERT_EQ(Run({png.string(), P("file.bmp")}).status, 0);
    ASSERT_EQ(Run({kBmp.string(), P("file.png")}).status, 0);
    // A dash has no extension, so --to names the format for standard output; the third case takes
    // it from in.bmp instead. In the last one a dash after "--" still means standard input, and
    // the output keeps the bare name "out" with no extension added.
    const struct {
        std::vector<std::string> args;
        fs::path input;       // standard input, if any
        std::string written;  // the file written, or empty for standard output
        std::string expected;
    } cases[] = {
        {{"--to", "bmp", "-", "-"}, png, "", P("file.bmp")},
        {{"--to", "bmp", png.string(), "-"}, {}, "", P("file.bmp")},
        {{"-", P("in.bmp")}, png, P("in.bmp"), P("file.bmp")},
        {{"--to=png", "-", "-"}, kBmp, "", P("file.png")},
        {{"--to", "png", "--", "-", P("out")}, kBmp, P("out"), P("file.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TRun r = Run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Exactly one place holds the picture: standard output when written is empty, otherwise
        // the named file.
        EXPECT_EQ(c.written.empty() ? r.out : ReadText(c.written), ReadText(c.expected));
    }
    // Verbose with the picture on standard output: the line goes to standard error.
    TRun v = Run({"-v", "--to", "bmp", "-", "-"}, png);
    EXPECT_EQ(v.out, ReadText(P("file.bmp")));
    // rfind with position 0 matches only at the very start. The text inside the parentheses is
    // left open.
    EXPECT_EQ(v.err.rfind("- -> -: " + std::to_string(fs::file_size(png)) + " -> " +
                              std::to_string(fs::file_size(P("file.bmp"))) + " bytes (",
                          0),
              0u)
        << v.err;
    // Not a picture on standard input: the codec's message, nothing written.
    std::ofstream(P("text.txt")) << std::string(400, 'x');
    TRun bad = Run({"--to", "bmp", "-", "-"}, P("text.txt"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "lumet-convert: -: not a PNG or BMP file\n");
    EXPECT_EQ(bad.out, "");
}

TEST_F(ConvertOutput, PreserveGivesTheInputsTimeAndTheModeOfNewFiles)
{
    fs::copy_file(kBmp, P("in.bmp"));
    ::chmod(P("in.bmp").c_str(), 0640);
    // utimensat takes the access time first and the modification time second. They differ in
    // seconds and nanoseconds, so an output given the wrong one would not match.
    const timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P("in.bmp").c_str(), times, 0), 0);
    // An output that already exists, with a mode unlike the input's. It has to keep 0600 under
    // --preserve; only new files take 0640 from the input. With a single input and a named output
    // it is replaced without --force.
    std::ofstream(P("old.png")) << "old";
    ::chmod(P("old.png").c_str(), 0600);
    fs::create_directories(FDir / "dir");

    const struct {
        std::vector<std::string> args;
        std::string output;
        bool preserved;
        mode_t mode;
    } cases[] = {
        {{"-p", P("in.bmp"), P("new.png")}, P("new.png"), true, 0640},
        {{"--preserve", P("in.bmp"), P("old.png")}, P("old.png"), true, 0600},
        {{P("in.bmp"), P("plain.png")}, P("plain.png"), false, 0},
        {{"-p", "--to", "png", "-o", P("dir"), P("in.bmp")}, P("dir/in.png"), true, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TRun r = Run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(::stat(c.output.c_str(), &st), 0);
        // Compared to the nanosecond, so the scratch folder must be on a file system that stores
        // times that finely.
        const bool same = st.st_mtim.tv_sec == times[1].tv_sec && st.st_mtim.tv_nsec == times[1].tv_nsec;
        EXPECT_EQ(same, c.preserved);
        // The mode of the plain case depends on the umask of whoever runs the test, so it is not
        // checked and its 0 in the table is only a filler.
        if (c.preserved) {
            EXPECT_EQ(st.st_mode & 0777, c.mode);
        }
    }
}

TEST_F(ConvertOutput, VerboseQuietAndWarningsForWhatIsLost)
{
    // One picture with 16-bit samples, one with transparency in a tRNS chunk, and one that loses
    // nothing as a BMP and so must bring no warning.
    const fs::path deep = kSuite / "basn2c16.png", trns = kSuite / "tbbn3p08.png", plain = kSuite / "basn0g08.png";
    fs::create_directories(FDir / "in");
    for (const fs::path& f : {deep, trns, plain}) fs::copy_file(f, FDir / "in" / f.filename());
    const std::string warnDeep = "lumet-convert: " + P("in/basn2c16.png") + ": warning: 16 bits per sample written as 8";
    const std::string warnTrns = "lumet-convert: " + P("in/tbbn3p08.png") +
                                 ": warning: transparency (tRNS) dropped: a BMP file has no place for it";

    // One job keeps the warnings in the order of the files, so the lists can be compared as they
    // are.
    TRun normal = Run({"--to", "bmp", "-j", "1", "-o", P("out"), P("in")});
    EXPECT_EQ(normal.status, 0);
    EXPECT_EQ(normal.out, "3 converted, 0 skipped, 0 failed\n");
    EXPECT_EQ(Lines(normal.err), (std::vector<std::string>{warnDeep, warnTrns}));

    // Quiet drops the warnings and the closing count but not errors: the missing file is still
    // named and still makes the status 1. --force is needed because the run before left its
    // outputs in the same folder.
    TRun quiet = Run({"-q", "--force", "--to", "bmp", "-o", P("out"), P("in"), P("missing.png")});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "lumet-convert: " + P("missing.png") + ": No such file or directory\n");

    TRun verbose = Run({"-v", "--force", "--to", "png", "-j", "1", "-o", P("png"), P("in")});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    const std::vector<std::string> out = Lines(verbose.out);
    // Three files and the closing line. Fatal, since the lines are indexed below.
    ASSERT_EQ(out.size(), 4u) << verbose.out;
    uint64_t read = 0, written = 0;
    for (size_t i = 0; i < 3; ++i) {
        // The order the program works in: sorted by name, not as the files were copied above.
        const std::string name = std::vector<std::string>{"basn0g08", "basn2c16", "tbbn3p08"}[i];
        const uint64_t in = fs::file_size(FDir / "in" / (name + ".png")), o = fs::file_size(FDir / "png" / (name + ".png"));
        read += in;
        written += o;
        EXPECT_EQ(out[i], P("in/" + name + ".png") + " -> " + P("png/" + name + ".png") + ": " + std::to_string(in) +
                              " -> " + std::to_string(o) + " bytes (" + PercentChange(in, o) + ")");
    }
    // The total change is worked out from the summed sizes, not as a mean of the three
    // percentages.
    EXPECT_EQ(out[3], "3 converted, 0 skipped, 0 failed; " + std::to_string(read) + " bytes read, " +
                          std::to_string(written) + " written (" + PercentChange(read, written) + ")");
    // From 200 to 150 is -50/200, or -25.0%. From 1000 to 1001 is 1/1000, shown with its plus sign
    // as +0.1%.
    EXPECT_EQ(PercentChange(200, 150), "-25.0%");
    EXPECT_EQ(PercentChange(1000, 1001), "+0.1%");
}

TEST_F(ConvertOutput, InfoAsJsonHasTheFieldsOfTheText)
{
    // The picture with text comments comes first, because the check of Comment below looks only at
    // index 0.
    const std::vector<std::string> files = {(kSuite / "ct1n0g04.png").string(), kBmp.string(),
                                            (kSuite / "tbbn3p08.png").string()};
    std::vector<std::string> args = {"--info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    TRun json = Run(args);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), files.size());

    std::vector<std::string> textArgs = {"--info"};
    textArgs.insert(textArgs.end(), files.begin(), files.end());
    TRun text = Run(textArgs);
    ASSERT_EQ(text.status, 0) << text.err;
    // Blocks headed by the name, a blank line between them.
    std::vector<std::vector<std::string>> blocks(1);
    // The list starts with one block and each empty line opens another, so three files need
    // exactly two empty lines. One more at the end would make a fourth block and fail the size
    // check.
    for (const std::string& l : Lines(text.out)) {
        if (l.empty())
            blocks.emplace_back();
        else
            blocks.back().push_back(l);
    }
    ASSERT_EQ(blocks.size(), files.size());

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        // Each line is parsed alone: the output is one object per file and line, not one array.
        const nlohmann::json object = nlohmann::json::parse(lines[i]);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(object["File"], files[i]);
        EXPECT_EQ(blocks[i][0], files[i] + ":");
        // Equal counts, together with the lookup of every text field below, mean that neither form
        // has a field the other lacks. The heading line stands for the File member.
        ASSERT_EQ(object.size(), blocks[i].size());  // File and one member per field
        for (size_t k = 1; k < blocks[i].size(); ++k) {
            const std::string& l = blocks[i][k];
            const std::string name = l.substr(0, l.find(": ")), value = l.substr(l.find(": ") + 2);
            ASSERT_TRUE(object.contains(name)) << name;
            if (name != "Comment") {
                // Every field but Comment is a number here. get throws if the JSON holds it as a
                // string, so this checks the type as well as the value.
                EXPECT_EQ(object[name].get<int64_t>(), std::stoll(value)) << name;
            } else if (i == 0) {  // the raw text, where --info shows it escaped
                EXPECT_EQ(object[name].get<std::string>().rfind("$#Title\r\nPngSuite", 0), 0u);
            }
        }
    }
    // Text that is not UTF-8 still makes valid JSON.
    EXPECT_EQ(JsonString(std::string("a\xff\"\\\n\x1b", 6)), "\"a\\ufffd\\\"\\\\\\u000a\\u001b\"");
}

TEST_F(ConvertOutput, NamesAreQuotedForTheTerminal)
{
    // The quoted forms are meant to be pasted into a shell. Pieces stand side by side: plain
    // quotes around printable text, $'...' with octal escapes around the rest, so 0xff becomes
    // \377. A quote inside closes the string, adds \' and opens it again. A tilde needs quotes
    // only at the start, where the shell would expand it. The override's literal is split because
    // the e of "evil" would be read as part of the hex escape.
    const struct {
        std::string name, quoted;
    } names[] = {
        {"plain-name_1.png", "plain-name_1.png"},
        {"日本語.png", "日本語.png"},
        {"a b.png", "'a b.png'"},
        {"it's.png", "'it'\\''s.png'"},
        {"x\x1b[31mred.png", "'x'$'\\033''[31mred.png'"},
        {"tab\there", "'tab'$'\\t''here'"},
        {"new\nline", "'new'$'\\n''line'"},
        {"bad\xff\xfe.png", "'bad'$'\\377\\376''.png'"},
        {"\xe2\x80\xae" "evil.png", "$'\\342\\200\\256''evil.png'"},  // right-to-left override
        {"~home", "'~home'"},
        {"a~b", "a~b"},
        {"", "''"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.quoted);
        EXPECT_EQ(QuoteName(n.name), n.quoted);
    }
    // The same escapes without quotes, for text that is not a name. The final 0xc3 starts a
    // two-byte UTF-8 character that never ends, so it is shown as \303.
    EXPECT_EQ(EscapeText("ok\x1b[2J\r\n\xc3"), "ok\\033[2J\\r\\n\\303");

    // Through the program: messages, the dry run's list and the summary.
    const std::string hostile = P(std::string("x\x1b[31mred\n\xff.png"));
    std::ofstream(hostile) << "not a picture";
    // The folder part is joined to the first quoted piece, so this holds as long as the scratch
    // path itself has nothing to escape. The newline and 0xff are neighbours and share one $'...'
    // piece.
    const std::string shown = "'" + P("x") + "'$'\\033''[31mred'$'\\n\\377''.png'";
    TRun r = Run({hostile, P("out.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumet-convert: " + shown + ": PNG LoadStream: Not PNG Format\n");
    // The dry run lists the file as convertible although it holds no picture, so it does not
    // decode its inputs. The output name keeps the odd bytes and changes only the extension.
    TRun dry = Run({"-n", "--to", "bmp", "-o", P("out"), hostile});
    EXPECT_EQ(dry.out, "would convert " + shown + " -> '" + P("out/x") + "'$'\\033''[31mred'$'\\n\\377''.bmp'\n" +
                           "1 to convert, 0 skipped, 0 failed (dry run: nothing written)\n");
}

TEST_F(ConvertOutput, OnATerminal)
{
    // A picture is never sent to a terminal.
    int status = -1;
    const std::string png = (kSuite / "basn0g01.png").string();
    // Only standard output is the terminal here. The refusal goes to standard error, which is
    // captured in a file, so the terminal must receive nothing at all.
    std::string seen = RunOnTerminal({"--to", "bmp", png, "-"}, {1}, 80, FDir, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(seen, "");
    EXPECT_EQ(ReadText(FDir / "stderr.txt"),
              "lumet-convert: standard output is a terminal: not writing a picture to it (redirect it to a file)\n");

    // The progress line of a folder run fits 40 columns: every piece the
    // terminal gets between carriage returns is shorter than that.
    const fs::path bmps = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g";
    // Now standard error is the terminal, which is where progress is drawn.
    seen = RunOnTerminal({"--to", "png", "-j", "1", "-o", P("out"), bmps.string()}, {2}, 40, FDir, status);
    EXPECT_EQ(status, 0);
    // Without this, a run that drew no progress at all would pass the loop below with nothing to
    // measure.
    EXPECT_NE(seen.find(" files"), std::string::npos) << seen;
    size_t pieces = 0;
    for (size_t at = 0; at < seen.size();) {
        size_t next = seen.find('\r', at);
        if (next == std::string::npos) next = seen.size();
        std::string piece = seen.substr(at, next - at);
        // The erase sequence is three bytes long but takes no column, so it is removed before
        // measuring.
        if (piece.rfind("\x1b[K", 0) == 0) piece.erase(0, 3);
        // Strictly less than 40: text that fills the last column can wrap, and the next carriage
        // return would then go back to the start of the wrong row.
        EXPECT_LT(piece.size(), 40u) << piece;
        EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
        ++pieces;
        at = next + 1;
    }
    // More than one piece means that at least one carriage return was sent.
    EXPECT_GT(pieces, 1u);
    // The first two parts take 14 + 2 + 13 = 29 columns and fit in 31. The third would add 10 and
    // make 39, so it is left out whole. When even the first part is too long it is cut: 8 columns
    // keep "12 of 30".
    EXPECT_EQ(FitProgressLine({"12 of 30 files", "1.5 of 9.0 MB", "0.3 MB/s"}, 31), "12 of 30 files, 1.5 of 9.0 MB");
    EXPECT_EQ(FitProgressLine({"12 of 30 files", "1.5 of 9.0 MB"}, 8), "12 of 30");
}
