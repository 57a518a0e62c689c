// The converter's rules for outputs, run as the built program: an input is
// never written over (the same file, through a symbolic or hard link, with
// or without --force, in either form), an input named twice is converted
// once, two inputs for one output are both named, folders without pictures
// and hidden files, and a dry run that writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "tests/tools/ConvertTestSupport.h"

using namespace converttest;
namespace fs = std::filesystem;

namespace {

const fs::path kPng = fs::path(LUMET_TESTDATA) / "pngsuite" / "basn0g01.png";
const fs::path kBmp = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp";

class ConvertRules : public TToolTest {
protected:
    ConvertRules() : TToolTest("lumet-rules-test") {}
};

// Compares messages without regard to order, for runs where the order of the lines is not part of
// the rule under test.
std::set<std::string> LineSet(const std::string& text)
{
    const std::vector<std::string> lines = Lines(text);
    return {lines.begin(), lines.end()};
}

// Every file and folder under Folder, but the program's captured output.
std::set<std::string> Tree(const fs::path& folder)
{
    // Folders are listed along with files, so a folder created by mistake shows up too. The
    // iterator throws if the folder does not exist, so a caller that is not sure has to ask first.
    // The two capture files are dropped only at the top level, where the relative path is the bare
    // name.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(e.path().lexically_relative(folder).string());
    names.erase("stdout.txt");
    names.erase("stderr.txt");
    return names;
}

} // namespace

TEST_F(ConvertRules, AnInputIsNeverWrittenOver)
{
    // Read from the untouched originals, to compare with the copies after each run.
    const std::string png = ReadText(kPng), bmp = ReadText(kBmp);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::set<std::string> err;  // the lines of standard error
    } cases[] = {
        // A folder with a.png and a.bmp converted into itself: a.bmp's
        // output would be the input a.png, a.png's output a.png itself.
        {"same folder",
         {"--to", "png", "--force", "-o", P("in"), P("in")},
         {"lumet-convert: " + P("in/a.bmp") + ": not converted: the output " + P("in/a.png") + " is the input " +
              P("in/a.png") + ", which is never written over",
          "lumet-convert: " + P("in/a.png") + ": not converted: the output " + P("in/a.png") + " is the same file"}},
        {"the same file", {P("in/a.png"), P("in/a.png")},
         {"lumet-convert: " + P("in/a.png") + ": not converted: the output " + P("in/a.png") + " is the same file"}},
        {"symbolic link", {P("in/a.bmp"), P("link.png")},
         {"lumet-convert: " + P("in/a.bmp") + ": not converted: the output " + P("link.png") + " is the same file"}},
        {"hard link", {P("hard.png"), P("in/a.png")},
         {"lumet-convert: " + P("hard.png") + ": not converted: the output " + P("in/a.png") + " is the same file"}},
        {"the other input through a link, --force",
         {"--to", "bmp", "--force", "-o", P("links"), P("in/a.png"), P("in/a.bmp")},
         {"lumet-convert: " + P("in/a.png") + ": not converted: the output " + P("links/a.bmp") + " is the input " +
              P("in/a.bmp") + ", which is never written over",
          "lumet-convert: " + P("in/a.bmp") + ": not converted: the output " + P("links/a.bmp") + " is the same file"}},
    };
    // Each case starts from a rebuilt folder, so damage done in one could not hide or cause a
    // failure in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(FDir / "in");
        fs::remove_all(FDir / "links");
        // Removes the link and not the file it points to. It has to go first, since creating a
        // link fails when the name is taken.
        fs::remove(FDir / "link.png");
        fs::remove(FDir / "hard.png");
        Put("in/a.png", kPng);
        Put("in/a.bmp", kBmp);
        fs::create_symlink(P("in/a.bmp"), P("link.png"));
        // A second name for the same file data, so comparing paths cannot reveal it; the program
        // has to compare the files themselves. It must be made after a.png is put in place, or it
        // would point to the copy of the case before.
        fs::create_hard_link(P("in/a.png"), P("hard.png"));
        fs::create_directories(FDir / "links");
        // Makes the output links/a.bmp lead to in/a.bmp. For a.png that is another input of the
        // same run; for a.bmp it is the input itself.
        fs::create_symlink(P("in/a.bmp"), P("links/a.bmp"));
        TRun r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(LineSet(r.err), c.err) << r.err;
        EXPECT_EQ(ReadText(P("in/a.png")), png);
        EXPECT_EQ(ReadText(P("in/a.bmp")), bmp);
        // Also shows that a refused run leaves no temporary file beside the inputs.
        EXPECT_EQ(Tree(FDir / "in"), (std::set<std::string>{"a.bmp", "a.png"}));
    }
}

TEST_F(ConvertRules, RepeatedInputsOnceAndClashesNamingBoth)
{
    Put("in/a.png", kPng);
    Put("in/b.png", kPng);
    Put("other/a.bmp", kBmp);
    // The folder twice, a file of it by another path, and a file of another
    // folder for the same output as in/a.png.
    TRun r = Run({"--to", "bmp", "-o", P("out"), P("in"), P("in/"), P("in/../in/a.png"), P("other/a.bmp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "2 converted, 0 skipped, 1 failed\n");
    EXPECT_EQ(r.err, "lumet-convert: " + P("other/a.bmp") + ": not converted: " + P("in/a.png") +
                         " is converted to the same file " + P("out/a.bmp") + "\n");
    EXPECT_EQ(Tree(FDir / "out"), (std::set<std::string>{"a.bmp", "b.bmp"}));
}

TEST_F(ConvertRules, FoldersWithoutPicturesFailAndHiddenFilesAreSkippedUnlessNamed)
{
    fs::create_directories(FDir / "empty");
    // The only picture lies two levels down, so without -r the folder counts as having none, and
    // the message then mentions -r.
    Put("sub/deeper/a.png", kPng);
    // One hidden file and one ordinary file in a hidden folder. A walk through mixed must pass
    // over both and find only c.png, while naming them directly takes them.
    Put("mixed/.hidden.png", kPng);
    Put("mixed/.cache/b.png", kPng);
    Put("mixed/c.png", kPng);
    // A folder without pictures counts as one failure. With -r the path below the named folder is
    // kept, so sub gives deeper/a.bmp; naming .cache itself puts b.bmp straight into the output
    // folder.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
        std::set<std::string> written;
    } cases[] = {
        {{P("empty")}, 1, "0 converted, 0 skipped, 1 failed\n",
         "lumet-convert: no .png or .bmp files in " + P("empty") + "\n", {}},
        {{P("sub")}, 1, "0 converted, 0 skipped, 1 failed\n",
         "lumet-convert: no .png or .bmp files in " + P("sub") + " (-r also takes its subfolders)\n", {}},
        {{"-r", P("sub")}, 0, "1 converted, 0 skipped, 0 failed\n", "", {"deeper", "deeper/a.bmp"}},
        {{"-r", P("mixed")}, 0, "1 converted, 0 skipped, 0 failed\n", "", {"c.bmp"}},
        {{P("mixed/.hidden.png"), P("mixed/.cache")}, 0, "2 converted, 0 skipped, 0 failed\n", "",
         {".hidden.bmp", "b.bmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Outputs of the case before would be in the way of this one and would also appear in its
        // list.
        fs::remove_all(FDir / "out");
        std::vector<std::string> args = {"--to", "bmp", "-o", P("out")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TRun r = Run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // When nothing was converted the output folder need not exist, and Tree would throw on it,
        // so a missing folder counts as an empty list.
        EXPECT_EQ(fs::exists(FDir / "out") ? Tree(FDir / "out") : std::set<std::string>{}, c.written);
    }
}

TEST_F(ConvertRules, DryRunListsWhatWouldHappenAndWritesNothing)
{
    Put("in/a.png", kPng);
    Put("in/b.bmp", kBmp);
    Put("in/sub/c.png", kPng);
    // Stands where the output of in/b.bmp would go, so that input is skipped and the status is 1
    // even though nothing is written.
    Put("out/b.png", kPng);
    // Taken after the setup and before the first run; the last check compares against it.
    const std::set<std::string> before = Tree(FDir);

    TRun folder = Run({"-n", "-r", "--to", "png", "-o", P("out"), P("in")});
    EXPECT_EQ(folder.status, 1);  // b.png exists
    EXPECT_EQ(folder.out, "would convert " + P("in/a.png") + " -> " + P("out/a.png") + "\n" +  //
                              "would convert " + P("in/sub/c.png") + " -> " + P("out/sub/c.png") + "\n" +
                              "2 to convert, 1 skipped, 0 failed (dry run: nothing written)\n");
    EXPECT_EQ(folder.err, "lumet-convert: " + P("out/b.png") + ": exists, left alone (--force replaces it)\n");

    // Two levels of this output folder are missing, so a dry run that prepared its folders would
    // be caught by the last check.
    TRun fresh = Run({"--dry-run", "--to", "bmp", "-o", P("new/out"), P("in")});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    TRun single = Run({"--dry-run", P("in/a.png"), P("single.bmp")});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.out, "would convert " + P("in/a.png") + " -> " + P("single.bmp") + "\n");
    // The rule against writing over an input holds in a dry run too, so its status tells
    // beforehand that the real run would be refused.
    TRun refused = Run({"--dry-run", P("in/a.png"), P("in/a.png")});
    EXPECT_EQ(refused.status, 1);

    EXPECT_EQ(Tree(FDir), before);  // no file, no folder
}
