// SPDX-License-Identifier: MIT
// Runs the built program as its users do and checks every byte it writes and its exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Empty means /dev/null, where the first read meets end of file; closed means that descriptor 0
// does not exist in the program at all.
enum class Stdin { empty, closed };
// readerGone: a pipe whose reading end is closed before the program starts.
enum class Stdout { pipe, file, closed, full, readerGone };

constexpr int signalledBase = 128;  // as a shell reports a process ended by a signal
constexpr const char* line = "[say it loud!]\n";

// One row of the table at the end of the file. Rows are filled by position, so a field added or
// moved here shifts each of them; locale comes last, with a default, so that rows can leave it
// out.
struct Launch {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> extraEnv;
    Stdin in;
    Stdout out;
    std::string expectedOut;
    std::string expectedErr;
    int expectedStatus;
    const char* locale = nullptr;  // one that the row needs installed
};

// Value-initialized when nothing could be launched, which gives status 0: such a run is marked by
// the failure that runProgram adds, not by its status.
struct Outcome {
    std::string out;
    std::string err;
    int status;  // the exit status, or signalledBase plus the signal that ended the process
};

// Pipes and files opened here must not land on a closed 0, 1 or 2 of the test process itself.
void keepStandardDescriptorsTaken()
{
    int fd = 0;
    // open returns the lowest free descriptor, so the loop fills the gaps and stops at the first
    // one above 2. With 1 closed, the first call returns 1, which stays open on purpose, and the
    // next returns 3 or more, which is closed below. Without this a pipe end could land on 0 and
    // be replaced by the child's stdin action before it is copied to 1.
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
    // Ends at end of file or at an error other than an interrupted read. On a pipe, end of file
    // comes only once every writing end is closed, this process's own included.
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

// An inherited variable that extra also names is left out, not merely followed by the new one,
// because a lookup may stop at the first match: with LC_ALL=C inherited, LC_ALL=tr_TR.UTF-8 must
// be the only LC_ALL.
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

// The result points into the strings themselves, so they must outlive it and stay unchanged while
// it is in use. The closing null is how argv and envp mark their end.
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
    // mkostemp writes the name it chose over the X's in outFile, which unlink needs at the end.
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
        // The copy made by dup2 lacks close-on-exec, so it survives into the program while the
        // original pipe ends vanish there.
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
    case Stdout::readerGone:
        // Closed before the spawn, so that no write can come early enough to find a reader. The -1
        // keeps the code below from reading or closing it again.
        close(outPipe[0]);
        outPipe[0] = -1;
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // LOWER_LAUNCHER is empty, or the emulator's command and its options, each followed by a comma.
    std::vector<std::string> argStrings{LOWER_LAUNCHER LOWER_PROGRAM};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> envStrings = environmentWith(launch.extraEnv);
    std::vector<char*> argv = pointersTo(argStrings);
    std::vector<char*> envp = pointersTo(envStrings);

    // Whatever the test runner does with SIGPIPE, the program starts with it at its default, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The set is copied while still empty, so the program starts with no signal blocked. SIGPIPE
    // joins the set only afterwards, for the defaults; in the other order it would start blocked.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Without these flags posix_spawn ignores both sets. An ignored SIGPIPE would then be
    // inherited, and a write with no reader would return an error instead of ending the process.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The error number is returned rather than left in errno. argv[0] is taken as a path, without
    // a search through PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Must come before the drains, which would otherwise wait forever for an end of file that this
    // process itself holds back.
    close(outPipe[1]);
    close(errPipe[1]);

    Outcome outcome{};
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(spawned);
    } else {
        if (outPipe[0] >= 0) {
            outcome.out = drain(outPipe[0]);
        }
        // Both pipes are read before waitpid, since a program blocked on a full pipe would never
        // exit.
        outcome.err = drain(errPipe[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // An exit with 1 gives 1; an end by SIGPIPE, 13 on Linux, gives 128 + 13 = 141.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : signalledBase + WTERMSIG(status);
        if (launch.out == Stdout::file) {
            // The program's descriptor shares its file offset with fileFd, so after it writes 15
            // bytes a read here would start at 15 and find nothing.
            lseek(fileFd, 0, SEEK_SET);
            outcome.out = drain(fileFd);
        }
    }
    if (outPipe[0] >= 0) {
        close(outPipe[0]);
    }
    close(errPipe[0]);
    close(fileFd);
    unlink(outFile.c_str());
    return outcome;
}

bool installed(const char* locale)
{
    // Builds a separate locale object, leaving the process's own locale alone, and yields null if
    // the locale cannot be loaded.
    const locale_t found = newlocale(LC_ALL_MASK, locale, nullptr);
    if (found == nullptr) {
        return false;
    }
    freelocale(found);
    return true;
}

class Program : public testing::TestWithParam<Launch> {};

TEST_P(Program, WritesOneLowerCaseLineOrSaysWhyNot)
{
    const Launch& launch = GetParam();
    if (launch.locale != nullptr && !installed(launch.locale)) {
        const char* const path = std::getenv("LOCPATH");
        GTEST_SKIP() << "the locale " << launch.locale << " is not installed here"
                     << (path != nullptr ? std::string(" nor in LOCPATH ") + path : std::string());
    }
    // Failures inside runProgram do not end the test, so the comparisons below still run, against
    // an empty outcome.
    const Outcome outcome = runProgram(launch);

    EXPECT_EQ(outcome.out, launch.expectedOut);
    EXPECT_EQ(outcome.err, launch.expectedErr);
    EXPECT_EQ(outcome.status, launch.expectedStatus);
}

const std::vector<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Runs,
    Program,
    testing::Values(
        Launch{"Plain", none, none, Stdin::empty, Stdout::pipe, line, "", 0},
        Launch{"IntoAFile", none, none, Stdin::empty, Stdout::file, line, "", 0},
        Launch{"WithArguments", {"--help", "-", "SAY", "", "--version"}, none, Stdin::empty, Stdout::pipe, line, "", 0},
        Launch{"WithStdinClosed", none, none, Stdin::closed, Stdout::pipe, line, "", 0},
        Launch{"UnderTurkishLocale",
               none,
               {"LC_ALL=tr_TR.UTF-8", "LANG=tr_TR.UTF-8"},
               Stdin::empty,
               Stdout::pipe,
               line,
               "",
               0,
               "tr_TR.UTF-8"},
        Launch{"UnderUtf8Locale",
               none,
               {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"},
               Stdin::empty,
               Stdout::pipe,
               line,
               "",
               0,
               "C.UTF-8"},
        Launch{"WithStdoutClosed",
               none,
               none,
               Stdin::empty,
               Stdout::closed,
               "",
               "lower: write error: Bad file descriptor\n",
               1},
        Launch{"WithStdoutOnDevFull",
               none,
               none,
               Stdin::empty,
               Stdout::full,
               "",
               "lower: write error: No space left on device\n",
               1},
        Launch{"WhenTheReaderHasGone", none, none, Stdin::empty, Stdout::readerGone, "", "", signalledBase + SIGPIPE}),
    [](const testing::TestParamInfo<Launch>& row) { return std::string(row.param.name); });

}  // namespace
