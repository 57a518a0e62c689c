// Running lumet-convert as the built program, for the converter tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace converttest {

namespace fs = std::filesystem;

inline const fs::path kProgram = fs::path(LUMET_BIN_DIR) / "lumet-convert";

inline std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// Starts the program without a shell, so that no file name is ever parsed;
// standard output and error go to files in Scratch (never a terminal),
// standard input comes from Input (else /dev/null). The descriptors in
// OnTerminal are then pointed at the descriptor Terminal instead.
inline pid_t SpawnTool(const std::vector<std::string>& args, const fs::path& scratch, const fs::path& input = {},
                       int terminal = -1, const std::vector<int>& onTerminal = {})
{
    const fs::path outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int fd : onTerminal) posix_spawn_file_actions_adddup2(&actions, terminal, fd);
    std::vector<std::string> all{kProgram.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline TRun WaitTool(pid_t pid, const fs::path& scratch)
{
    TRun r;
    if (pid > 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    r.out = ReadText(scratch / "stdout.txt");
    r.err = ReadText(scratch / "stderr.txt");
    return r;
}

// The lines of Text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

inline TRun RunTool(const std::vector<std::string>& args, const fs::path& scratch, const fs::path& input = {})
{
    return WaitTool(SpawnTool(args, scratch, input), scratch);
}

// A fresh scratch folder for each test, and the program run in it.
class TToolTest : public testing::Test {
protected:
    explicit TToolTest(const char* name) : FName(name) {}
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
        FDir = fs::temp_directory_path() / (FName + "-" + std::to_string(::getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string P(const std::string& relative) const { return (FDir / relative).string(); }
    void Put(const std::string& relative, const fs::path& from)
    {
        fs::create_directories(fs::path(P(relative)).parent_path());
        fs::copy_file(from, P(relative), fs::copy_options::overwrite_existing);
    }
    TRun Run(const std::vector<std::string>& args, const fs::path& input = {}) { return RunTool(args, FDir, input); }

    const std::string FName;
    fs::path FDir;
};

} // namespace converttest
