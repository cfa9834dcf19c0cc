// The program's one interface to the operating system, beside the library:
// the interrupt keys, the terminal, files, folders and the arguments. Network
// probes have theirs in network.h. Each system implements both in its own
// folder, posix/ and win32/, one file per concern with the same names in
// both; this layer includes nothing of the program's but the exit statuses
// (base/exit_status.h), and the program reaches the system only through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace linkrate_cli::sys {

// --- Interrupts (interrupts.cpp) --------------------------------------------------

// What the program does when the user interrupts it; filled in by the
// program, called on the system's own thread.
struct InterruptHandlers {
    // The first interrupt, with the exit status it asks for (130 for Ctrl-C).
    void (*first)(int exit_status) = nullptr;
    // Every later one.
    void (*again)() = nullptr;
    // Waits up to `limit_ms` for the program to have written everything and
    // be about to end; true when it is. Windows ends the process as soon as
    // the handler of the console's closing returns.
    bool (*wound_down)(int limit_ms) = nullptr;
};

// Starts watching for the interrupt: SIGINT and SIGTERM on POSIX (blocked in
// every thread first, so call it before any other thread exists); Ctrl-C,
// Ctrl-Break and the console's closing on Windows.
void start_interrupt_watch(const InterruptHandlers& handlers);

// Ends the process at once with `status`, running no clean-up.
[[noreturn]] void exit_now(int status);

// The system's words for its interrupts in the help's paragraph on exit
// statuses: the statuses they end the program with ("130 stopped by Ctrl-C
// (SIGINT), 143 by SIGTERM") and what they are ("signal", or the console's
// "key").
const char* interrupt_statuses_help();
const char* interrupt_event_name();

#ifdef _WIN32
// The console control handler (Ctrl-C, Ctrl-Break, the console closing):
// TRUE for the events it takes. Its tests call it directly.
int __stdcall console_control(unsigned long event);
#endif

// --- The terminal (terminal.cpp) --------------------------------------------------

// Whether stderr is a terminal (a console on Windows).
bool stderr_is_terminal();
// Its width in columns; 80 when it has none.
std::size_t stderr_columns();
// The width in columns of the terminal that stdout is; 0 when it is none.
std::size_t stdout_columns();
// Whether the terminal takes "\033[K" to clear a line. Where it does not, a
// line is cleared by writing over it.
bool stderr_takes_vt();
// Writes all of `text` to stderr unbuffered, as far as it goes.
void write_stderr(const char* text, std::size_t size);

// --- Files and arguments (files.cpp) ----------------------------------------------

// std::fopen for a UTF-8 path, also on Windows, whose narrow fopen reads a
// path in the ANSI code page; nullptr when it cannot be opened.
std::FILE* open_file(const std::string& path, const char* mode);

// The folder where the program keeps what lasts between runs (its run
// history), as UTF-8: on POSIX $XDG_STATE_HOME when it is an absolute path,
// else the home folder's .local/state ($HOME when it is absolute, else the
// user's entry in the password database); on Windows %LOCALAPPDATA%. Empty
// when there is no home to put it in.
std::string state_directory();

// Creates the folder `path` and each missing one above it, for the user
// alone (mode 0700 on POSIX; Windows' default, the user's own, under
// %LOCALAPPDATA%). True when `path` is a folder afterwards; otherwise
// `error` says which folder could not be made and why.
bool make_private_directories(const std::string& path, std::string& error);

// The program's arguments as UTF-8 texts, the library's encoding: on POSIX
// `argv` as given; on Windows the command line's UTF-16 arguments (`argv`
// would hold them in the ANSI code page, which few letters survive).
std::vector<std::string> program_arguments(int argc, char** argv);

// --- The machine-wide test lock (machine_lock.cpp) ---------------------------------

// One test at a time on the machine, whichever program (or monitor) runs it:
// on POSIX an flock on /run/lock/linkrate-test.lock (/tmp/linkrate-test.lock
// when /run/lock is missing or cannot be written), on Windows the named mutex
// Global\linkrate-test (Local\linkrate-test when Global is denied).
// $LINKRATE_LOCK names another lock file instead (another mutex on
// Windows), so that tests running side by side need not wait for each other.
class MachineLock {
public:
    // Opens (and creates) the lock without taking it. On failure returns
    // false with `error` saying why, in words that follow "the test lock: ".
    bool open(std::string& error);
    // Takes the lock when it is free; false at once when another holds it,
    // or on failure (with `error` set).
    bool try_take(std::string& error);
    // Gives it back; also done by the destructor.
    void release();
    // The lock file's path or the mutex's name, for messages.
    const std::string& name() const { return name_; }

    MachineLock() = default;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    std::intptr_t handle_ = -1;  // the file descriptor, or the mutex's HANDLE
    bool held_ = false;
    std::string name_;
};

// --- Commands run for the program (process.cpp) -----------------------------------

// A shell command started in a group of its own (a process group on POSIX,
// a job object on Windows), so that it and whatever it starts can be ended
// together. The destructor ends the group if it still runs, and reaps it.
class ShellCommand {
public:
    // Runs `command` with /bin/sh -c (cmd /c on Windows), stdin empty, with
    // the program's environment plus `env`. False when it could not be
    // started, with `error` saying why.
    bool start(const std::string& command,
               const std::vector<std::pair<std::string, std::string>>& env, std::string& error);
    // Waits up to `limit_ms` for the command to end; true when it ended (and
    // was reaped). 0 only looks.
    bool wait(int limit_ms);
    // Ends the whole group at once and reaps the command.
    void kill();
    bool running() const { return running_; }

    ShellCommand() = default;
    ~ShellCommand();
    ShellCommand(const ShellCommand&) = delete;
    ShellCommand& operator=(const ShellCommand&) = delete;

private:
    std::intptr_t process_ = -1;  // the pid, or the process HANDLE
    std::intptr_t group_ = -1;    // the job object's HANDLE on Windows
    bool running_ = false;
};

}  // namespace linkrate_cli::sys
