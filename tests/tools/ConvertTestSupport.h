// Running lumet-convert as the built program, for the converter tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
// standard input comes from Input (else /dev/null).
inline pid_t SpawnTool(const std::vector<std::string>& args, const fs::path& scratch, const fs::path& input = {})
{
    const fs::path outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

inline TRun RunTool(const std::vector<std::string>& args, const fs::path& scratch, const fs::path& input = {})
{
    return WaitTool(SpawnTool(args, scratch, input), scratch);
}

} // namespace converttest
