// SPDX-License-Identifier: MIT
// Runs the built program as its users do and checks every byte it writes and its exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

enum class Stdin { empty, closed };
enum class Stdout { pipe, file, closed, full };

struct Launch {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> extraEnv;
    Stdin in;
    Stdout out;
};

constexpr int signalledBase = 128;  // as a shell reports a process ended by a signal

struct Outcome {
    std::string out;
    std::string err;
    int status;  // the exit status, or signalledBase plus the signal that ended the process
};

// Pipes and files opened here must not land on a closed 0, 1 or 2 of the test process itself.
void keepStandardDescriptorsTaken()
{
    int fd = 0;
    while ((fd = open("/dev/null", O_RDWR | O_CLOEXEC)) >= 0 && fd <= STDERR_FILENO) {
    }
    if (fd > STDERR_FILENO) {
        close(fd);
    }
}

std::string drain(int fd)
{
    std::string bytes;
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    while ((got = read(fd, chunk.data(), chunk.size())) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    return bytes;
}

std::string nameOf(const std::string& variable)
{
    return variable.substr(0, variable.find('='));
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        bool replaced = false;
        for (const std::string& e : extra) {
            replaced = replaced || nameOf(e) == nameOf(variable);
        }
        if (!replaced) {
            env.push_back(variable);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

Outcome runProgram(const Launch& launch)
{
    keepStandardDescriptorsTaken();
    std::array<int, 2> outPipe{};
    std::array<int, 2> errPipe{};
    if (pipe2(outPipe.data(), O_CLOEXEC) != 0 || pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    std::string outFile = "/tmp/lower-test-XXXXXX";
    const int fileFd = mkostemp(outFile.data(), O_CLOEXEC);
    if (fileFd < 0) {
        ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
        return {};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.in == Stdin::closed) {
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    switch (launch.out) {
    case Stdout::pipe:
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        break;
    case Stdout::file:
        posix_spawn_file_actions_adddup2(&actions, fileFd, STDOUT_FILENO);
        break;
    case Stdout::closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case Stdout::full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // LOWER_LAUNCHER is empty, or the emulator's command and its options, each followed by a comma.
    std::vector<std::string> argStrings{LOWER_LAUNCHER LOWER_PROGRAM};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> envStrings = environmentWith(launch.extraEnv);
    std::vector<char*> argv = pointersTo(argStrings);
    std::vector<char*> envp = pointersTo(envStrings);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);

    Outcome outcome{};
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(spawned);
    } else {
        outcome.out = drain(outPipe[0]);
        outcome.err = drain(errPipe[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : signalledBase + WTERMSIG(status);
        if (launch.out == Stdout::file) {
            lseek(fileFd, 0, SEEK_SET);
            outcome.out = drain(fileFd);
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    close(fileFd);
    unlink(outFile.c_str());
    return outcome;
}

class Program : public testing::TestWithParam<Launch> {};

TEST_P(Program, WritesOneLowerCaseLineOrSaysItCouldNot)
{
    const Launch& launch = GetParam();
    const Outcome outcome = runProgram(launch);

    if (launch.out == Stdout::pipe || launch.out == Stdout::file) {
        EXPECT_EQ(outcome.out, "[say it loud!]\n");
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    } else {
        EXPECT_THAT(outcome.err, testing::MatchesRegex("lower: write error(: [^\n]+)?\n"));
        EXPECT_EQ(outcome.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs,
    Program,
    testing::Values(
        Launch{"Plain", {}, {}, Stdin::empty, Stdout::pipe},
        Launch{"IntoAFile", {}, {}, Stdin::empty, Stdout::file},
        Launch{"WithArguments", {"--help", "-", "SAY", "", "--version"}, {}, Stdin::empty, Stdout::pipe},
        Launch{"WithStdinClosed", {}, {}, Stdin::closed, Stdout::pipe},
        Launch{"UnderTurkishLocale", {}, {"LC_ALL=tr_TR.UTF-8", "LANG=tr_TR.UTF-8"}, Stdin::empty, Stdout::pipe},
        Launch{"UnderUtf8Locale", {}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}, Stdin::empty, Stdout::pipe},
        Launch{"WithStdoutClosed", {}, {}, Stdin::empty, Stdout::closed},
        Launch{"WithStdoutOnDevFull", {}, {}, Stdin::empty, Stdout::full}),
    [](const testing::TestParamInfo<Launch>& row) { return std::string(row.param.name); });

}  // namespace
