// What goes wrong around a load, one row each: the instrument vanishes or
// stops, signals come, a second program wants the line, the line floods,
// the file is no file, the console's streams are closed. The built dumputil
// against the built q7sim over a real pseudo-terminal. Every row ends with
// the line given back: it opens again, takes a lock, and holds the settings
// it had before the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "hostline/host_wait_posix.h"
#include "tests/e2e/pty_sim.h"
#include "tests/support/pty.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"
#include "version.h"

namespace {

constexpr int PRESET = 2;
constexpr uint16_t FILE_VERSION = 0x0105;   // newer than q7sim's PRESET (none)
constexpr size_t SMALL_FILE = 2500;         // 3 packets
constexpr size_t SIX_PACKETS = 6 * 1024 - 1; // numbered 5 to 0
constexpr size_t LONG_LOAD = 32 * 1024 - 1;  // 3 s at 115 200 baud
const char* const PACKET_3 = "\rTransmit packet=   3";
// Into the wait for a reply that does not come: it lasts 3.2 s at least.
constexpr int IN_THE_WAIT = 1000;
const std::string BANNER = std::string("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. ") + DUMPUTIL_VERSION + "\n";
const char* const FAILED_ON_TIME_OUT = "\nReceive Time OUT\n\nFailure END\n";
// Before the version request: the port opened, no byte sent yet.
const char* const CANT_OPEN = "WAIT=0[ms]\n\nCan't open file.\n";

// For q7sim in every row: a long grace keeps its end of the line up after
// the program's close, for the check of the line; the row stops q7sim then.
const std::vector<std::string> SIM_BASE = {"--grace-ms", "30000"};

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1'000'000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// CPU time (user and system) that a live process has used, in seconds.
double cpu_seconds_of(pid_t pid)
{
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    // After the name: state is field 3, utime and stime fields 14 and 15.
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Ended {
    ProcessResult result;
    int64_t end_ns = 0;
    double cpu_s = 0; // from wait4's resource usage
    bool timed_out = false;
};

// Waits for the program to end (killed after timeout_ms) and collects its
// output and its CPU time.
Ended await_end(Process& process, int timeout_ms)
{
    Ended ended;
    int status = 0;
    struct rusage usage {};
    int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1'000'000;
    // Under a leader its usage counts the program's, which it waited for.
    pid_t child = process.leader >= 0 ? process.leader : process.pid;
    for (;;) {
        pid_t r = wait4(child, &status, WNOHANG, &usage);
        if (r == child)
            break;
        if (r < 0 && errno != EINTR)
            break;
        if (now_ns() >= deadline) {
            ended.timed_out = true;
            kill(process.pid, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        sleep_ms(2);
    }
    ended.end_ns = now_ns();
    ended.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status))
        ended.result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ended.result.signal = WTERMSIG(status);
    ended.result.out = read_whole(process.out_fd);
    ended.result.err = read_whole(process.err_fd);
    if (process.out_fd >= 0)
        close(process.out_fd);
    close(process.err_fd);
    process.pid = -1;
    return ended;
}

// The line's settings as the kernel holds them, read through a fresh open.
std::optional<struct termios> line_settings(const std::string& line)
{
    int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    bool ok = tcgetattr(fd, &tio) == 0;
    close(fd);
    if (!ok)
        return std::nullopt;
    return tio;
}

// The line is free (it opens, and a lock can be taken at once) and holds
// the settings it had before the run.
void expect_line_given_back(const std::string& line, const struct termios& before)
{
    int fd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << line << ": " << std::strerror(errno);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << line << ": " << std::strerror(errno);
    // Root opens a line in exclusive use all the same: ask the flag itself.
    int exclusive = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
    EXPECT_EQ(exclusive, 0) << line << " is still in exclusive use";
    struct termios after;
    std::memset(&after, 0, sizeof after);
    ASSERT_EQ(tcgetattr(fd, &after), 0) << std::strerror(errno);
    flock(fd, LOCK_UN);
    close(fd);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_line, before.c_line);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

std::string total_line(const Bytes& file)
{
    char text[32];
    std::snprintf(text, sizeof text, "\nTotal Check Sum= %02Xh", expected_stream(file, false).back());
    return text;
}

// The ways a load without a user at the keyboard may end, each by the last
// messages it prints and its exit code; "" when the output ends otherwise.
std::string path_taken(const std::string& out, int exit_code, const Bytes& file)
{
    struct PathEnd {
        std::string name;
        std::string end;
        int exit_code;
    };
    std::vector<PathEnd> paths = {
        {"port not opened", "Port open error occured.\n", 1},
        {"file not opened", "Can't open file.\n", 1},
        {"handshake failed", "\nCommunication Error\n", 1},
        {"no answer after the handshake, or to the announcement", "\nReceive Time OUT\n", 1},
        {"file not newer", "\nThis file is same or older version.", 0},
        {"transfer failed: no reply", FAILED_ON_TIME_OUT, 1},
        {"transfer failed: read error", "Read error occured.\n\nFailure END\n", 1},
        {"success", total_line(file) + "\nSuccess END\n", 0},
    };
    for (const char* status : {"Format error occured!\n", "Checksum error occured!\n", "Time out error occured!\n",
                               "Hardware error occured!\n", "Undefined ID occured!\n"}) {
        paths.push_back({"announcement refused", std::string("\nWooooops!!! ") + status, 1});
        paths.push_back(
            {"transfer failed: error status", std::string("\nWooooops!!! ") + status + "\nFailure END\n", 1});
    }
    for (const PathEnd& path : paths)
        if (ends_with(out, path.end) && exit_code == path.exit_code)
            return path.name;
    return "";
}

std::string escaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A pattern for standard error: the text as written, with <dev> for the
// line's path, <reason> for some text of a line and <any> for any or none.
bool err_matches(const std::string& err, const std::string& pattern, const std::string& line)
{
    std::string regex = escaped(pattern);
    regex = std::regex_replace(regex, std::regex("<dev>"), escaped(line));
    regex = std::regex_replace(regex, std::regex("<reason>"), "[^\\n]+");
    regex = std::regex_replace(regex, std::regex("<any>"), "[^\\n]*");
    return std::regex_match(err, std::regex(regex));
}

enum class Out {
    ENDS_WITH, // standard output ends with out_end
    ANY_PATH,  // it ends on one of the program's paths
    CUT,       // it stops at a packet counter: the run ended in the transfer
    UNSEEN,    // standard output is not ours to read
};

enum class Image {
    ANY,    // intact whenever "Success END" was printed
    INTACT, // q7sim's saved image equals the file
    NONE,   // no data block reached q7sim
};

enum class Stdout {
    CAPTURED,
    CLOSED,
    FIRST_LINE_READ,
    FULL_PIPE, // a pipe that the row's event fills, and that nobody reads then
};

struct LoadRun;

struct Row {
    const char* name;
    std::string file_name = "PRESET.BIN"; // as written in the folder ("": none)
    size_t file_bytes = SMALL_FILE;
    std::vector<std::string> args = {};   // dumputil's command line
    std::vector<std::string> sim = {};    // q7sim's options
    void (*setup)(const std::string& dir) = nullptr;
    void (*before)(LoadRun&) = nullptr;   // once q7sim is up, before the program starts
    void (*during)(LoadRun&) = nullptr;   // what happens while the program runs
    Stdout stdout_mode = Stdout::CAPTURED;
    bool close_stdin = false;
    bool console_on_terminal = false;     // standard input is the program's own terminal, as a shell leaves it
    Out out = Out::ENDS_WITH;
    std::string out_end = "";             // for Out::ENDS_WITH; <total> stands for the total checksum line
    std::string out_has = "";             // also somewhere in standard output
    std::string err = "";                 // standard error, as a pattern (see err_matches)
    int exit_code = 1;                    // but for Out::ANY_PATH
    int max_ms = 10000;                   // from the row's event (its start when it has none)
    Image image = Image::ANY;
    bool line_vanishes = false;           // the instrument takes the line with it
    int received_bytes = -1;              // q7sim's saved image holds this many bytes
    bool unprivileged_only = false;
};

// The listing names the row, not its bytes.
void PrintTo(const Row&, std::ostream* os)
{
    *os << "row";
}

struct LoadRun {
    const Row& row;
    std::string dir = "";
    Sim sim = {};
    bool sim_ended = false;
    std::vector<std::string> env = {};
    Process dumputil = {};
    std::optional<Ended> ended = std::nullopt;
    int64_t start_ns = 0;
    int64_t event_ns = 0;      // when the row's event came; 0: none
    double cpu_at_event_s = -1; // the program's CPU time then
    int stdout_reader = -1;     // Stdout::FULL_PIPE's ends
    int stdout_writer = -1;
    int console = -1;           // the console's terminal, with console_on_terminal
    int console_keys = -1;      // its master, where the user types
    struct termios console_before {};

    void mark_event()
    {
        event_ns = now_ns();
        cpu_at_event_s = cpu_seconds_of(dumputil.pid);
    }
    void end(int timeout_ms)
    {
        if (!ended)
            ended = await_end(dumputil, timeout_ms);
    }
};

// ---- what happens during a run

bool await_packet_3(LoadRun& run)
{
    bool seen = wait_for_output(run.dumputil, PACKET_3, 30000);
    EXPECT_TRUE(seen) << shown(output_so_far(run.dumputil));
    return seen;
}

// q7sim closes the line by itself (--vanish-at) and ends.
void instrument_vanishes(LoadRun& run)
{
    for (int waited = 0; waited < 30000; waited += 2) {
        if (waitpid(run.sim.process.pid, nullptr, WNOHANG) == run.sim.process.pid) {
            run.sim_ended = true;
            run.mark_event();
            return;
        }
        sleep_ms(2);
    }
    FAIL() << "q7sim did not vanish";
}

// q7sim killed, or a signal to the program: right when packet 3 goes out (at
// 38 400 baud it takes a third of a second), or AFTER_MS into the wait for
// its reply (which --drop-reply 3 holds back).
template <int AFTER_MS>
void instrument_killed(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    sleep_ms(AFTER_MS);
    kill(run.sim.process.pid, SIGKILL);
    run.mark_event();
    waitpid(run.sim.process.pid, nullptr, 0);
    run.sim_ended = true;
}

template <int SIGNAL, int AFTER_MS>
void signal_at_packet_3(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    sleep_ms(AFTER_MS);
    kill(run.dumputil.pid, SIGNAL);
    run.mark_event();
}

// Right after "Success END", while the restart command leaves and the line
// settles (a tenth of a second at least).
template <int SIGNAL>
void signal_after_success(LoadRun& run)
{
    for (int waited = 0; waited < 30000; ++waited) {
        if (output_so_far(run.dumputil).find("Success END") != std::string::npos) {
            kill(run.dumputil.pid, SIGNAL);
            run.mark_event();
            return;
        }
        sleep_ms(1);
    }
    ADD_FAILURE() << "no Success END\n" << shown(output_so_far(run.dumputil));
}

// q7sim stays silent: the version request, then the handshake, wait in vain.
template <int SIGNAL>
void signal_during_version_query(LoadRun& run)
{
    ASSERT_TRUE(wait_for_output(run.dumputil, "\n<Q7/Q9>", 10000)) << shown(output_so_far(run.dumputil));
    sleep_ms(100);
    kill(run.dumputil.pid, SIGNAL);
    run.mark_event();
}

// Standard output stops taking text: its only reader, the test, reads up
// to the first packet's counter, then fills the pipe and reads no more.
// The program's next counter, a tenth of a second later, finds no room.
template <int SIGNAL>
void signal_with_stdout_full(LoadRun& run)
{
    const std::string first_counter = "\rTransmit packet=";
    std::string seen;
    char block[4096] = {};
    HostWaitFd p = {run.stdout_reader, HOST_WAIT_READABLE, 0};
    int64_t deadline = now_ns() + 30'000'000'000;
    while (seen.find(first_counter) == std::string::npos && now_ns() < deadline) {
        ssize_t n = host_wait_for_events(&p, 1, 100'000'000) > 0 ? read(run.stdout_reader, block, sizeof block) : 0;
        if (n > 0)
            seen.append(block, static_cast<size_t>(n));
    }
    EXPECT_NE(seen.find(first_counter), std::string::npos) << shown(seen);
    // A description of its own, since O_NONBLOCK on the program's would
    // reach the program's writes too.
    int filler = open(("/proc/self/fd/" + std::to_string(run.stdout_writer)).c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(filler, 0) << std::strerror(errno);
    while (write(filler, block, sizeof block) > 0) {
    }
    while (write(filler, block, 1) > 0) {
    }
    close(filler);
    sleep_ms(500);
    siginfo_t ended {};
    waitid(P_PID, static_cast<id_t>(run.dumputil.pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    EXPECT_EQ(ended.si_pid, 0) << "the program ended before its output was full";
    kill(run.dumputil.pid, SIGNAL);
    run.mark_event();
}

// A terminal as a shell leaves it: line editing, echo, signals, CR to NL.
struct termios cooked_console(int fd)
{
    struct termios tio;
    tcgetattr(fd, &tio);
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    tcsetattr(fd, TCSANOW, &tio);
    tcgetattr(fd, &tio);
    return tio;
}

bool same_console_settings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool console_is_raw(int fd)
{
    struct termios tio;
    return tcgetattr(fd, &tio) == 0 && (tio.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// The state letter of /proc/<pid>/stat: 'T' while stopped.
char process_state(pid_t pid)
{
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= stat.size() ? '?' : stat[close_paren + 2];
}

// Ctrl+Z in a shell whose terminal sends it, or kill -TSTP, at packet 3:
// the console is as the shell left it while the program is stopped, and
// raw again once SIGCONT lets it go on.
void stopped_and_continued(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    // The program is the job of its terminal's session leader: its group
    // has a parent in another group of the session, so SIGTSTP stops it.
    kill(run.dumputil.pid, SIGTSTP);
    bool stopped = false;
    for (int waited = 0; waited < 5000 && !stopped; waited += 2) {
        stopped = process_state(run.dumputil.pid) == 'T';
        if (!stopped)
            sleep_ms(2);
    }
    EXPECT_TRUE(stopped) << "SIGTSTP did not stop the program";
    struct termios while_stopped;
    std::memset(&while_stopped, 0, sizeof while_stopped);
    tcgetattr(run.console, &while_stopped);
    EXPECT_TRUE(same_console_settings(while_stopped, run.console_before))
        << "the console is not given back while the program is stopped";
    sleep_ms(300);
    kill(run.dumputil.pid, SIGCONT);
    run.mark_event();
    bool raw = false;
    for (int waited = 0; waited < 1000 && !raw; waited += 2) {
        raw = console_is_raw(run.console);
        if (!raw)
            sleep_ms(2);
    }
    EXPECT_TRUE(raw) << "the console is not raw again after SIGCONT";
}

// The user types y at the confirmation prompt, without Enter: the
// terminal is raw, so the one key answers it.
void yes_at_the_prompt(LoadRun& run)
{
    bool asked = wait_for_output(run.dumputil, "'y'=load.", 30000);
    EXPECT_TRUE(asked) << shown(output_so_far(run.dumputil));
    if (!asked)
        return;
    EXPECT_EQ(write(run.console_keys, "y", 1), 1) << std::strerror(errno);
    run.mark_event();
}

void program_paused(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    kill(run.dumputil.pid, SIGSTOP);
    sleep_ms(5000);
    kill(run.dumputil.pid, SIGCONT);
    run.mark_event();
}

void instrument_paused(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    kill(run.sim.process.pid, SIGSTOP);
    run.mark_event();
    // The program gives up while q7sim stands still; its end is taken now,
    // so that its time is not the pause's.
    run.end(20000);
    int64_t left_ms = 5000 - (now_ns() - run.event_ns) / 1'000'000;
    if (left_ms > 0)
        sleep_ms(static_cast<int>(left_ms));
    kill(run.sim.process.pid, SIGCONT);
}

// A second dumputil for the same line while the first is in its transfer.
void second_program(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    Process second = start_in(run.dir, "dumputil", run.row.args, run.env);
    Ended refused = await_end(second, 10000);
    siginfo_t first {};
    waitid(P_PID, static_cast<id_t>(run.dumputil.pid), &first, WEXITED | WNOHANG | WNOWAIT);
    ASSERT_EQ(first.si_pid, 0) << "the first program ended before the second was refused";
    EXPECT_FALSE(refused.timed_out);
    EXPECT_EQ(refused.result.exit_code, 1);
    EXPECT_TRUE(ends_with(refused.result.out, "Port open error occured.\n")) << shown(refused.result.out);
    // The holder is named as /proc shows it: the first program.
    EXPECT_TRUE(err_matches(refused.result.err,
                            "dumputil: COM1: <dev>: <any>in use by another program: " +
                                std::to_string(run.dumputil.pid) + " dumputil<any>\n"
                                "COM 1 not exist or unable to use.\n",
                            run.sim.line))
        << refused.result.err;
}

// ---- programs that hold the line without a lock of their own

// The row's holder, stopped once the program has ended, and its name.
pid_t line_holder = -1;
std::string holder_command = "";
// The other end of a socket that carries an open descriptor of the line.
int line_aside = -1;

// Whether /proc shows pid as command, with the line open.
bool shows_holding(pid_t pid, const std::string& command, const std::string& line)
{
    std::string dir = "/proc/" + std::to_string(pid);
    if (read_text_file(dir + "/comm") != command + "\n")
        return false;
    DIR* fds = opendir((dir + "/fd").c_str());
    if (fds == nullptr)
        return false;
    bool holds = false;
    while (struct dirent* entry = readdir(fds)) {
        char target[256];
        ssize_t n = readlink((dir + "/fd/" + entry->d_name).c_str(), target, sizeof target);
        holds = holds || (n > 0 && std::string(target, static_cast<size_t>(n)) == line);
    }
    closedir(fds);
    return holds;
}

// The descriptor that waits in the socket, or -1.
int receive_descriptor(int socket)
{
    char data;
    struct iovec io = {&data, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) != 1 || CMSG_FIRSTHDR(&message) == nullptr)
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
    return fd;
}

// Starts argv with standard output on /dev/null and standard input on
// in_fd, or on the descriptor that waits in in_socket (-1: neither), and
// waits until /proc shows it holding the line.
void start_holder(const std::vector<std::string>& argv, const std::string& line, int in_fd, int in_socket)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        int input = in_socket >= 0 ? receive_descriptor(in_socket) : in_fd;
        int null = open("/dev/null", O_WRONLY);
        if ((input >= 0 && dup2(input, STDIN_FILENO) < 0) || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execvp(args[0], args.data());
        _exit(127);
    }
    line_holder = pid;
    holder_command = argv[0];
    for (int waited = 0; waited < 5000 && !shows_holding(pid, holder_command, line); waited += 2)
        sleep_ms(2);
    ASSERT_TRUE(shows_holding(pid, holder_command, line)) << holder_command << " does not hold " << line;
}

void stop_holder()
{
    if (line_holder > 0) {
        kill(line_holder, SIGTERM);
        waitpid(line_holder, nullptr, 0);
    }
    line_holder = -1;
    if (line_aside >= 0)
        close(line_aside);
    line_aside = -1;
}

void trace_the_run(LoadRun& run)
{
    run.env.push_back("DUMPUTIL_TRACE=TRACE.TXT");
}

// cat reads what comes in on the line.
void cat_holds_the_line(LoadRun& run)
{
    trace_the_run(run);
    start_holder({"cat", run.sim.line}, run.sim.line, -1, -1);
}

// sleep has the line as its standard input, and does nothing with it.
void sleep_holds_the_line(LoadRun& run)
{
    trace_the_run(run);
    int fd = open(run.sim.line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << run.sim.line << ": " << std::strerror(errno);
    start_holder({"sleep", "60"}, run.sim.line, fd, -1);
    close(fd);
}

// An open descriptor of the line that no process holds: on its way through
// a socket, for a holder to take later. Received, it needs no open, which
// the program's exclusive use would refuse an ordinary user.
void line_put_aside(LoadRun& run)
{
    trace_the_run(run);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0) << std::strerror(errno);
    int fd = open(run.sim.line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << run.sim.line << ": " << std::strerror(errno);
    char data = 0;
    struct iovec io = {&data, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent = sendmsg(ends[0], &message, 0);
    close(fd);
    close(ends[0]);
    line_aside = ends[1];
    ASSERT_EQ(sent, 1) << std::strerror(errno);
}

const std::string HELD_BY_ANOTHER = "dumputil: COM1: <dev>: in use by another program: <reason>\n"
                                    "COM 1 not exist or unable to use.\n";

std::string held_by_holder(const std::string& line)
{
    return "dumputil: COM1: " + line + ": in use by another program: " + std::to_string(line_holder) + " " +
           holder_command + "\nCOM 1 not exist or unable to use.\n";
}

// Refused at the first opening: the holder is named, and the trace shows
// neither a byte nor a setting given to the line.
void refused_before_any_byte(LoadRun& run)
{
    run.end(10000);
    EXPECT_EQ(run.ended->result.err, held_by_holder(run.sim.line));
    std::string trace = read_text_file(run.dir + "/TRACE.TXT");
    EXPECT_NE(trace.find(": in use by another program: " + std::to_string(line_holder) + " "), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find(">inst"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" baud "), std::string::npos) << trace;
    stop_holder();
}

// Once the fallback's handshake has begun at 38 400 (the trace says so),
// a holder takes the line; q7sim's slow replies keep the handshake going
// for seconds. The reopening after it refuses the holder.
void holder_comes_during_the_handshake(LoadRun& run)
{
    std::string trace_path = run.dir + "/TRACE.TXT";
    bool handshake = false;
    for (int waited = 0; waited < 10000 && !handshake; waited += 2) {
        handshake = read_text_file(trace_path).find("# COM1 38400 baud 8N1") != std::string::npos;
        sleep_ms(2);
    }
    EXPECT_TRUE(handshake) << read_text_file(trace_path);
    if (handshake) {
        start_holder({"sleep", "60"}, run.sim.line, -1, line_aside);
        run.mark_event();
    }
    run.end(20000);
    if (handshake) {
        EXPECT_EQ(run.ended->result.err, held_by_holder(run.sim.line));
    }
    stop_holder();
}

// ---- fixtures that are not a file

void make_directory(const std::string& dir)
{
    ASSERT_EQ(mkdir((dir + "/DIR.BIN").c_str(), 0755), 0);
}

void make_fifo(const std::string& dir)
{
    ASSERT_EQ(mkfifo((dir + "/FIFO.BIN").c_str(), 0644), 0);
}

void make_symlink_loop(const std::string& dir)
{
    ASSERT_EQ(symlink("LOOP.BIN", (dir + "/LOOP.BIN").c_str()), 0);
}

void make_unreadable(const std::string& dir)
{
    ASSERT_EQ(chmod((dir + "/PRESET.BIN").c_str(), 0), 0);
}

// ---- the file changes on disk while it is loaded; names apart in case only

std::string row_file(const LoadRun& run)
{
    return run.dir + "/" + run.row.file_name;
}

// A SYSTEM 09.99 image of the same size over the file, in place.
void rewrite_in_place(const LoadRun& run)
{
    Bytes other = system_image(0, 0x0963, run.row.file_bytes, 99);
    int fd = open(row_file(run).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    close(fd);
}

void file_rewritten_at_packet_3(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    rewrite_in_place(run);
    run.mark_event();
}

// Once the header was checked, while the version query (unheard at
// 115 200 by q7sim at 38 400) falls back to the handshake.
void file_rewritten_after_its_header(LoadRun& run)
{
    ASSERT_TRUE(wait_for_output(run.dumputil, " Ver.=01.05\n", 10000)) << shown(output_so_far(run.dumputil));
    rewrite_in_place(run);
    run.mark_event();
}

void file_shrunk_at_packet_3(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    EXPECT_EQ(truncate(row_file(run).c_str(), 100), 0) << std::strerror(errno);
    run.mark_event();
}

void file_grown_at_packet_3(LoadRun& run)
{
    if (!await_packet_3(run))
        return;
    FILE* file = std::fopen(row_file(run).c_str(), "ab");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    for (int i = 0; i < 5000; ++i)
        std::fputc(0x55, file);
    std::fclose(file);
    run.mark_event();
}

// Beside the row's file, others whose names differ from it in case only.
void preset_in_lower_case(const std::string& dir)
{
    write_fixture(dir, "preset.bin", system_image(PRESET, 0x0109, SMALL_FILE, 5));
}

void preset_in_title_case(const std::string& dir)
{
    write_fixture(dir, "Preset.bin", system_image(PRESET, 0x0101, SMALL_FILE, 6));
}

void preset_in_two_other_cases(const std::string& dir)
{
    write_fixture(dir, "Preset.bin", system_image(PRESET, 0x0101, SMALL_FILE, 6));
    preset_in_lower_case(dir);
}

const std::string SEVERAL_PRESETS = "dumputil: PRESET.BIN matches Preset.bin, preset.bin regardless of letter case; "
                                    "type the name as it is written.\n";

// The instrument's refusal of the last packet, as the program reports it.
const std::string REFUSED_PACKET_0 = "\nWooooops!!! Checksum error occured!\n\nFailure END\n";

const std::string ENDED_MID_LOAD = "dumputil: ended by <sig>; the load did not finish, load the file again.\n";
// After "aborted by user." once the load was announced.
const std::string UNFINISHED_LOAD = "dumputil: the load did not finish, load the file again.\n";

std::string with_signal(std::string text, const char* name)
{
    return std::regex_replace(text, std::regex("<sig>"), name);
}

std::vector<Row> rows()
{
    const std::vector<std::string> at_115200 = {"/B4", "/Y"};
    const std::vector<std::string> sim_115200 = {"--rate", "115200"};
    auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string success = "<total>\nSuccess END\n";
    std::vector<Row> table = {
        // The instrument goes away in the middle of a transfer: the loss is
        // told once, the reply's wait runs out on a dead line without
        // spinning, and the transfer fails.
        {.name = "InstrumentVanishesMidTransfer", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--vanish-at", "3"}), .during = instrument_vanishes,
         .out_end = FAILED_ON_TIME_OUT, .err = "dumputil: COM1: <dev>: <reason>\n", .max_ms = 10000,
         .line_vanishes = true},
        {.name = "InstrumentKilledWhileAwaitingReply", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--drop-reply", "3"}), .during = instrument_killed<IN_THE_WAIT>,
         .out_end = FAILED_ON_TIME_OUT, .err = "dumputil: COM1: <dev>: <reason>\n", .max_ms = 10000,
         .line_vanishes = true},
        {.name = "InstrumentKilledMidTransfer", .file_bytes = SIX_PACKETS, .args = at_115200, .sim = sim_115200,
         .during = instrument_killed<0>, .out_end = FAILED_ON_TIME_OUT, .err = "dumputil: COM1: <dev>: <reason>\n",
         .max_ms = 10000, .line_vanishes = true},

        // Ctrl+C, and the signals of kill and of a closed terminal, while a
        // packet goes out and while its reply is awaited.
        {.name = "InterruptWhileSending", .file_bytes = SIX_PACKETS, .args = {"/Y"},
         .during = signal_at_packet_3<SIGINT, 0>, .out_end = "aborted by user.\n", .err = UNFINISHED_LOAD,
         .max_ms = 3000},
        {.name = "InterruptWhileAwaitingReply", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--drop-reply", "3"}), .during = signal_at_packet_3<SIGINT, IN_THE_WAIT>,
         .out_end = "aborted by user.\n", .err = UNFINISHED_LOAD, .max_ms = 2000},
        {.name = "TermWhileSending", .file_bytes = SIX_PACKETS, .args = {"/Y"},
         .during = signal_at_packet_3<SIGTERM, 0>, .out = Out::CUT, .err = with_signal(ENDED_MID_LOAD, "SIGTERM"),
         .max_ms = 2000},
        {.name = "TermWhileAwaitingReply", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--drop-reply", "3"}), .during = signal_at_packet_3<SIGTERM, IN_THE_WAIT>,
         .out = Out::CUT, .err = with_signal(ENDED_MID_LOAD, "SIGTERM"), .max_ms = 2000},
        {.name = "HangupWhileSending", .file_bytes = SIX_PACKETS, .args = {"/Y"},
         .during = signal_at_packet_3<SIGHUP, 0>, .out = Out::CUT, .err = with_signal(ENDED_MID_LOAD, "SIGHUP"),
         .max_ms = 2000},
        {.name = "HangupWhileAwaitingReply", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--drop-reply", "3"}), .during = signal_at_packet_3<SIGHUP, IN_THE_WAIT>,
         .out = Out::CUT, .err = with_signal(ENDED_MID_LOAD, "SIGHUP"), .max_ms = 2000},
        // Not a byte back to the version query nor to the handshake: the
        // port itself is named, and how to choose another (as an ordinary
        // user, whose look for holders cannot see root's programs, also
        // that another program may be reading the line).
        {.name = "NothingAnswers", .args = {"/Y"}, .sim = {"--silent"}, .out_end = "\nCommunication Error\n",
         .err = "dumputil: no reply on COM1 (<dev>, set by DUMPUTIL_COM1).<any> DUMPUTIL_COM1 to the instrument's "
                "port; dumputil-ports lists them.\n",
         .max_ms = 10000, .image = Image::NONE},
        // Before the load preparation went out nothing of the instrument's
        // data was touched.
        {.name = "TermDuringVersionQuery", .args = at_115200, .sim = plus(sim_115200, {"--silent"}),
         .during = signal_during_version_query<SIGTERM>, .out_end = "\n<Q7/Q9>\n",
         .err = "dumputil: ended by SIGTERM.\n", .max_ms = 2000, .image = Image::NONE},
        {.name = "HangupDuringVersionQuery", .args = at_115200, .sim = plus(sim_115200, {"--silent"}),
         .during = signal_during_version_query<SIGHUP>, .out_end = "\n<Q7/Q9>\n",
         .err = "dumputil: ended by SIGHUP.\n", .max_ms = 2000, .image = Image::NONE},
        {.name = "InterruptDuringVersionQuery", .args = at_115200, .sim = plus(sim_115200, {"--silent"}),
         .during = signal_during_version_query<SIGINT>, .out_end = "\n<Q7/Q9>\naborted by user.\n", .max_ms = 2000,
         .image = Image::NONE},
        // The other signals whose default would end the program end it as
        // SIGTERM does (tests/platform names every one of them).
        {.name = "QuitWhileSending", .file_bytes = SIX_PACKETS, .args = {"/Y"},
         .during = signal_at_packet_3<SIGQUIT, 0>, .out = Out::CUT, .err = with_signal(ENDED_MID_LOAD, "SIGQUIT"),
         .max_ms = 2000},
        {.name = "User1WhileAwaitingReply", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--drop-reply", "3"}), .during = signal_at_packet_3<SIGUSR1, IN_THE_WAIT>,
         .out = Out::CUT, .err = with_signal(ENDED_MID_LOAD, "SIGUSR1"), .max_ms = 2000},
        {.name = "AlarmDuringVersionQuery", .args = at_115200, .sim = plus(sim_115200, {"--silent"}),
         .during = signal_during_version_query<SIGALRM>, .out_end = "\n<Q7/Q9>\n",
         .err = "dumputil: ended by SIGALRM.\n", .max_ms = 2000, .image = Image::NONE},
        // Stopped and continued, with the console on a terminal: the load
        // goes on and ends whole.
        {.name = "StoppedAndContinuedMidLoad", .file_bytes = SIX_PACKETS, .args = at_115200, .sim = sim_115200,
         .during = stopped_and_continued, .console_on_terminal = true, .out_end = success, .exit_code = 0,
         .max_ms = 30000, .image = Image::INTACT},
        // Standard output full, nobody reading: the program waits in a
        // console write, and Ctrl+C or kill ends it all the same.
        {.name = "InterruptWithStdoutFull", .file_bytes = LONG_LOAD, .args = at_115200, .sim = sim_115200,
         .during = signal_with_stdout_full<SIGINT>, .stdout_mode = Stdout::FULL_PIPE, .out = Out::UNSEEN,
         .err = UNFINISHED_LOAD, .max_ms = 1000},
        {.name = "TermWithStdoutFull", .file_bytes = LONG_LOAD, .args = at_115200, .sim = sim_115200,
         .during = signal_with_stdout_full<SIGTERM>, .stdout_mode = Stdout::FULL_PIPE, .out = Out::UNSEEN,
         .err = with_signal(ENDED_MID_LOAD, "SIGTERM"), .max_ms = 1000},

        // Five seconds stopped, the program or the instrument.
        {.name = "ProgramStoppedFiveSeconds", .file_bytes = SIX_PACKETS, .args = at_115200, .sim = sim_115200,
         .during = program_paused, .out = Out::ANY_PATH, .max_ms = 15000},
        {.name = "InstrumentStoppedFiveSeconds", .file_bytes = SIX_PACKETS, .args = at_115200, .sim = sim_115200,
         .during = instrument_paused, .out_end = FAILED_ON_TIME_OUT, .max_ms = 10000},

        // Exclusive use: the second program is refused, the first goes on.
        // Replies held 200 ms keep the first in its transfer meanwhile.
        {.name = "SecondProgramOnTheSameLine", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--ack-ms", "200"}), .during = second_program, .out_end = success,
         .exit_code = 0, .max_ms = 30000, .image = Image::INTACT},
        // A program that has the line open without a lock (cat would take
        // the replies) is named and refused before a byte or a setting
        // goes out; one that takes the line during the fallback's
        // handshake is refused at the reopening after it.
        {.name = "CatReadingTheLine", .args = at_115200, .sim = sim_115200, .before = cat_holds_the_line,
         .during = refused_before_any_byte, .out_end = "Port open error occured.\n", .err = HELD_BY_ANOTHER,
         .max_ms = 2000, .image = Image::NONE},
        {.name = "SleepHoldingTheLine", .args = at_115200, .sim = sim_115200, .before = sleep_holds_the_line,
         .during = refused_before_any_byte, .out_end = "Port open error occured.\n", .err = HELD_BY_ANOTHER,
         .max_ms = 2000, .image = Image::NONE},
        {.name = "HolderComesBetweenTheFallbacksReopenings", .args = at_115200, .sim = {"--reply-delay-ms", "1000"},
         .before = line_put_aside, .during = holder_comes_during_the_handshake,
         .out_end = "Port open error occured.\n", .err = HELD_BY_ANOTHER, .max_ms = 10000, .image = Image::NONE},

        // Floods: 20 000 noise bytes before every reply, far more than the
        // receive ring holds and than the version request and the
        // handshake's identity request have tries, so at 38 400 baud both
        // exchanges drown in them.
        {.name = "NoiseFloodsEveryReply", .args = {"/Y"}, .sim = {"--noise", "20000"}, .out = Out::ANY_PATH,
         .max_ms = 30000},
        {.name = "NoiseAndRealTimeBytesFloodEveryReply", .args = {"/Y"}, .sim = {"--noise", "20000", "--realtime"},
         .out = Out::ANY_PATH, .max_ms = 30000},
        // Fewer noise bytes than the shortest wait has tries: every reply is
        // found behind them.
        {.name = "NoiseWithinTheTries", .args = at_115200, .sim = plus(sim_115200, {"--noise", "90"}),
         .out_end = success, .exit_code = 0, .max_ms = 30000, .image = Image::INTACT},
        {.name = "NoiseWithinTheTriesAndRealTimeBytes", .args = at_115200,
         .sim = plus(sim_115200, {"--noise", "90", "--realtime"}), .out_end = success, .exit_code = 0,
         .max_ms = 30000, .image = Image::INTACT},
        {.name = "RepliesLongerThanTheBuffer", .args = at_115200, .sim = plus(sim_115200, {"--long-replies"}),
         .out = Out::ANY_PATH, .max_ms = 30000},

        // Replies that cannot answer what they seem to: a success status
        // while the packet is still going out, a copy of the last status
        // that comes while the next packet goes out, other makers' and
        // universal messages with a 00 where the status code stands. Each
        // hides the instrument's refusal of packet 0 behind a success.
        {.name = "SuccessBeforeThePacketIsOut", .args = at_115200,
         .sim = plus(sim_115200, {"--early-status", "0", "--packet-status", "0=2"}), .out_end = REFUSED_PACKET_0},
        {.name = "SuccessBeforeThePacketIsOutAt38400", .args = {"/Y"},
         .sim = {"--early-status", "0", "--packet-status", "0=2"}, .out_end = REFUSED_PACKET_0},
        {.name = "LateCopyDuringTheNextPacket", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--late-copy-ms", "30", "--packet-status", "0=2"}), .out_end = REFUSED_PACKET_0},
        {.name = "LateCopyDuringTheNextPacketAt38400", .file_bytes = SIX_PACKETS, .args = {"/Y"},
         .sim = {"--late-copy-ms", "200", "--packet-status", "0=2"}, .out_end = REFUSED_PACKET_0},
        // A status reply carries no packet number: a stale success taken
        // for the answer must not hide the refusal that follows it, after
        // the last packet's answer, among the bytes that came while the
        // request was still going out, or in the flush before the next
        // packet's header (packet 0 then never goes out).
        {.name = "LateCopyBeforeTheLastPacketsOwnReply", .args = at_115200,
         .sim = plus(sim_115200, {"--packet-status", "0=2", "--late-copy-ms", "120", "--ack-ms", "30"}),
         .out_end = REFUSED_PACKET_0},
        {.name = "LateCopyBeforeTheLastPacketsCutReply", .args = at_115200,
         .sim = plus(sim_115200, {"--cut-status", "0", "--late-copy-ms", "120", "--ack-ms", "30"}),
         .out_end = "\nWooooops!!! Undefined ID occured!\n\nFailure END\n"},
        {.name = "SuccessesSprayedAroundTheLastPacketsEnd", .args = at_115200,
         .sim = plus(sim_115200, {"--spray-status", "0", "--packet-status", "0=2"}), .out_end = REFUSED_PACKET_0},
        {.name = "RefusalInTheFlushBeforeTheNextPacket", .args = at_115200,
         .sim = plus(sim_115200, {"--spray-status", "1", "--packet-status", "1=2", "--ack-ms", "6"}),
         .out_end = REFUSED_PACKET_0, .received_bytes = 2048},
        {.name = "ForeignMessagesBeforeTheRefusal", .args = at_115200,
         .sim = plus(sim_115200, {"--foreign-messages", "--packet-status", "0=2"}), .out_end = REFUSED_PACKET_0},
        // Skipping them loses no reply of the instrument's, with the
        // handshake's road too.
        {.name = "ForeignMessagesBeforeEveryReply", .file_bytes = SIX_PACKETS, .args = {"preset", "/B4", "/Y"},
         .sim = {"--foreign-messages"}, .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        // A version reply without its versions answers nothing, before the
        // handshake and after it.
        {.name = "VersionReplyCut", .args = {"/Y"}, .sim = {"--cut-versions"}, .out_end = "\nReceive Time OUT\n",
         .max_ms = 15000, .image = Image::NONE},
        // An identity reply without its device ID gives no channel.
        {.name = "IdentityReplyCut", .args = at_115200, .sim = {"--cut-identity"},
         .out_end = "\nCommunication Error\n", .max_ms = 15000, .image = Image::NONE},
        // Replies at once, or a millisecond after the packet's end: none is
        // taken for one that came too early.
        {.name = "AckAtOnce", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = plus(sim_115200, {"--ack-ms", "0"}), .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        {.name = "AckAtOnceWithWaits", .file_bytes = SIX_PACKETS, .args = {"/B4", "/Y", "/W1"},
         .sim = plus(sim_115200, {"--ack-ms", "0"}), .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        {.name = "AckAfterAMillisecondAt28800", .file_bytes = SIX_PACKETS, .args = {"/B1", "/Y"},
         .sim = {"--rate", "28800", "--ack-ms", "1"}, .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        // Once "Success END" is printed the load is done: a signal then
        // gets its line and the exit code stays 0.
        {.name = "TermAfterSuccessEnd", .args = {"preset", "/B4", "/Y", "/R"}, .sim = sim_115200,
         .during = signal_after_success<SIGTERM>, .out_end = success, .err = "dumputil: ended by SIGTERM.\n",
         .exit_code = 0, .max_ms = 2000, .image = Image::INTACT},
        // The instrument hangs up once it has the whole restart command:
        // the command went out, and nothing says otherwise.
        {.name = "HangupAfterTheRestartCame", .args = {"preset", "/B4", "/Y", "/R"},
         .sim = plus(sim_115200, {"--hangup-after-restart"}), .out_end = success,
         .err = "dumputil: COM1: <dev>: <reason>\n", .exit_code = 0, .max_ms = 30000, .image = Image::INTACT,
         .line_vanishes = true},
        // A line that went away was the instrument's: no advice to choose
        // another port.
        {.name = "HangupAtTheIdentityRequest", .args = at_115200, .sim = {"--hangup-at-request", "identity"},
         .out_end = "\n<Q7/Q9>\n\nCommunication Error\n", .err = "dumputil: COM1: <dev>: <reason>\n",
         .max_ms = 10000, .image = Image::NONE, .line_vanishes = true},
        // The heading's line is ended before the message that ends the run.
        {.name = "HangupAtTheVersionRequest", .args = {"/Y"}, .sim = {"--hangup-at-request", "version"},
         .out_end = "\n<Q7/Q9>\nPort open error occured.\n",
         .err = "dumputil: COM1: <dev>: <reason>\ndumputil: COM1: <dev>: <reason>\nCOM 1 not exist or unable to use.\n",
         .max_ms = 10000, .image = Image::NONE, .line_vanishes = true},
        // The line hangs up right after packet 0's reply: the load is done,
        // but the restart command did not reach the instrument.
        {.name = "HangupBeforeTheRestart", .args = {"preset", "/B4", "/Y", "/R"},
         .sim = plus(sim_115200, {"--hangup-after-ms", "50"}), .out_end = success,
         .err = "dumputil: COM1: <dev>: <reason>\n"
                "dumputil: the restart command could not be sent: the line was lost. Restart the instrument by "
                "hand.\n",
         .exit_code = 0, .max_ms = 30000, .image = Image::INTACT, .line_vanishes = true},

        // Names that are no regular file are refused at once, right after
        // the port opened, with the reason: q7sim is silent, so a version
        // request before the file's opening would take seconds.
        {.name = "DirectoryAsFile", .file_name = "", .args = {"dir", "/B4", "/Y"},
         .sim = plus(sim_115200, {"--silent"}), .setup = make_directory, .out_end = CANT_OPEN,
         .err = "dumputil: DIR.BIN: a directory\n", .max_ms = 500, .image = Image::NONE},
        {.name = "FifoWithoutWriterAsFile", .file_name = "", .args = {"fifo", "/B4", "/Y"},
         .sim = plus(sim_115200, {"--silent"}), .setup = make_fifo, .out_end = CANT_OPEN,
         .err = "dumputil: FIFO.BIN: not a regular file\n", .max_ms = 500, .image = Image::NONE},
        {.name = "SymlinkLoopAsFile", .file_name = "", .args = {"loop", "/B4", "/Y"},
         .sim = plus(sim_115200, {"--silent"}), .setup = make_symlink_loop, .out_end = CANT_OPEN,
         .err = "dumputil: LOOP.BIN: Too many levels of symbolic links\n", .max_ms = 500, .image = Image::NONE},
        {.name = "MissingFile", .file_name = "", .args = {"preset", "/B4", "/Y"},
         .sim = plus(sim_115200, {"--silent"}), .out_end = CANT_OPEN,
         .err = "dumputil: PRESET.BIN: No such file or directory\n", .max_ms = 500, .image = Image::NONE},
        // A name that begins with '/' is a switch; the '.' keeps .BIN off.
        {.name = "DevZeroAsFile", .file_name = "", .args = {"\\dev\\.\\zero", "/B4", "/Y"},
         .sim = plus(sim_115200, {"--silent"}), .out_end = CANT_OPEN, .out_has = "FILENAME: \"\\DEV\\.\\ZERO\"\n",
         .err = "dumputil: \\DEV\\.\\ZERO: not a regular file\n", .max_ms = 500, .image = Image::NONE},
        // Root reads it all the same: this row runs as an ordinary user.
        {.name = "UnreadableFile", .args = {"preset", "/B4", "/Y"}, .sim = plus(sim_115200, {"--silent"}),
         .setup = make_unreadable, .out_end = CANT_OPEN, .err = "dumputil: PRESET.BIN: Permission denied\n",
         .max_ms = 500, .image = Image::NONE, .unprivileged_only = true},
        {.name = "NameWithBlanksAndUtf8", .file_name = "my pres\xC3\xA9t.bin",
         .args = {"my pres\xC3\xA9t.bin", "/B4", "/Y"},
         .sim = sim_115200, .out_end = success, .out_has = "FILENAME: \"MY PRES\xC3\xA9T.BIN\"\n", .exit_code = 0,
         .max_ms = 30000, .image = Image::INTACT},

        // The console's streams. Printing into nothing does not stop the load.
        {.name = "StdoutClosed", .args = at_115200, .sim = sim_115200, .stdout_mode = Stdout::CLOSED,
         .out = Out::UNSEEN, .exit_code = 0, .max_ms = 30000, .image = Image::INTACT},
        {.name = "StdoutReaderQuitsAfterFirstLine", .args = at_115200, .sim = sim_115200,
         .stdout_mode = Stdout::FIRST_LINE_READ, .out = Out::UNSEEN, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        {.name = "StdinClosed", .args = at_115200, .sim = sim_115200, .close_stdin = true, .out_end = success,
         .exit_code = 0, .max_ms = 30000, .image = Image::INTACT},
        // The prompt answered on the program's terminal: the load goes on.
        {.name = "PromptAnsweredOnTheTerminal", .args = {"preset", "/B4"}, .sim = sim_115200,
         .during = yes_at_the_prompt, .console_on_terminal = true, .out_end = success,
         .out_has = "\nDo you really want to load the file? 'y'=load.\nIt takes a few minutes.", .exit_code = 0,
         .max_ms = 30000, .image = Image::INTACT},
        // At the prompt the key read finds no key: not 'y', so no load.
        {.name = "StdinClosedAtPrompt", .args = {"preset", "/B4"}, .sim = sim_115200, .close_stdin = true,
         .out_end = "\nDo you really want to load the file? 'y'=load.\nQuit.\n", .exit_code = 0, .max_ms = 30000,
         .image = Image::NONE},

        // The file changes on disk during the load: the image that was
        // checked goes out whole, as it was read.
        {.name = "FileRewrittenInPlaceDuringTheTransfer", .file_bytes = SIX_PACKETS, .args = at_115200,
         .sim = sim_115200, .during = file_rewritten_at_packet_3, .out_end = success, .exit_code = 0,
         .max_ms = 30000, .image = Image::INTACT},
        {.name = "FileRewrittenBeforeTheTransfer", .args = at_115200, .during = file_rewritten_after_its_header,
         .out_end = success, .out_has = "<FILE>\n Attr=02H\n Ver.=01.05\n", .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        {.name = "FileShrunkDuringTheTransfer", .file_bytes = SIX_PACKETS, .args = at_115200, .sim = sim_115200,
         .during = file_shrunk_at_packet_3, .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        {.name = "FileGrownDuringTheTransfer", .file_bytes = SIX_PACKETS, .args = at_115200, .sim = sim_115200,
         .during = file_grown_at_packet_3, .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        // Names apart in letter case only: the one match, or the upper-cased
        // name itself, loads; several others are refused with their names.
        {.name = "CaseTheOneMatchLoads", .file_name = "Preset.bin", .args = at_115200, .sim = sim_115200,
         .out_end = success, .exit_code = 0, .max_ms = 30000, .image = Image::INTACT},
        {.name = "CaseTheUpperCasedNameLoads", .args = at_115200, .sim = sim_115200,
         .setup = preset_in_two_other_cases, .out_end = success, .exit_code = 0, .max_ms = 30000,
         .image = Image::INTACT},
        // The name as typed exists: it is the file, whatever its twins.
        {.name = "CaseTheNameAsTypedLoads", .file_name = "preset.bin", .args = {"preset.bin", "/B4", "/Y"},
         .sim = sim_115200, .setup = preset_in_title_case, .out_end = success, .out_has = " Ver.=01.05\n",
         .exit_code = 0, .max_ms = 30000, .image = Image::INTACT},
        {.name = "CaseSeveralMatchesRefused", .file_name = "Preset.bin", .args = at_115200,
         .sim = plus(sim_115200, {"--silent"}), .setup = preset_in_lower_case, .out_end = CANT_OPEN,
         .err = SEVERAL_PRESETS, .max_ms = 500, .image = Image::NONE},
        {.name = "CaseSeveralMatchesTypedUpperCaseRefused", .file_name = "Preset.bin",
         .args = {"PRESET.BIN", "/B4", "/Y"}, .sim = plus(sim_115200, {"--silent"}), .setup = preset_in_lower_case,
         .out_end = CANT_OPEN, .err = SEVERAL_PRESETS, .max_ms = 500, .image = Image::NONE},
    };
    for (Row& row : table) {
        if (row.args.empty() || row.args[0][0] == '/')
            row.args.insert(row.args.begin(), "preset");
        row.sim.insert(row.sim.end(), SIM_BASE.begin(), SIM_BASE.end());
    }
    return table;
}

class Fault : public ::testing::TestWithParam<Row> {};

TEST_P(Fault, EndsOnItsPathAndGivesTheLineBack)
{
    const Row& row = GetParam();
    if (row.unprivileged_only && geteuid() == 0)
        GTEST_SKIP() << "root reads any file; tests/run-unprivileged runs this row";

    LoadRun run{.row = row};
    run.dir = fixture_dir();
    Bytes file = system_image(PRESET, FILE_VERSION, row.file_bytes, 11);
    if (!row.file_name.empty())
        write_fixture(run.dir, row.file_name, file);
    if (row.setup)
        row.setup(run.dir);
    if (HasFatalFailure())
        return;

    run.sim = start_sim(run.dir, row.sim);
    ASSERT_EQ(run.sim.line.rfind("/dev/", 0), 0u) << run.sim.line;
    std::optional<struct termios> before = line_settings(run.sim.line);
    ASSERT_TRUE(before) << run.sim.line << ": " << std::strerror(errno);

    run.env = {"DUMPUTIL_COM1=" + run.sim.line};
    if (row.before)
        row.before(run);
    if (HasFatalFailure()) {
        kill(run.sim.process.pid, SIGTERM);
        finish_process(run.sim.process, 10000);
        return;
    }
    ChildStreams streams;
    streams.close_stdin = row.close_stdin;
    streams.close_stdout = row.stdout_mode == Stdout::CLOSED;
    std::unique_ptr<PtyPair> console;
    if (row.console_on_terminal) {
        console = std::make_unique<PtyPair>();
        run.console = open(console->slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(run.console, 0) << std::strerror(errno);
        run.console_before = cooked_console(run.console);
        run.console_keys = console->master;
        streams.stdin_fd = run.console;
        streams.own_terminal = true;
    }
    int reader = -1;
    if (row.stdout_mode == Stdout::FIRST_LINE_READ || row.stdout_mode == Stdout::FULL_PIPE) {
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        streams.stdout_fd = pipe_fds[1];
        run.start_ns = now_ns();
        run.dumputil = start_with(run.dir, "dumputil", row.args, run.env, streams);
        if (row.stdout_mode == Stdout::FULL_PIPE) {
            run.stdout_reader = pipe_fds[0];
            run.stdout_writer = pipe_fds[1];
        } else {
            reader = pipe_fds[0];
            close(pipe_fds[1]);
        }
    } else {
        run.start_ns = now_ns();
        run.dumputil = start_with(run.dir, "dumputil", row.args, run.env, streams);
    }
    if (reader >= 0) {
        // As `| head -1`: one line, then the reader is gone.
        std::string first;
        char c;
        HostWaitFd p = {reader, HOST_WAIT_READABLE, 0};
        while (first.find('\n') == std::string::npos && host_wait_for_events(&p, 1, 10'000'000'000) > 0 &&
               read(reader, &c, 1) == 1)
            first += c;
        close(reader);
        EXPECT_EQ(first, BANNER);
    }
    if (row.during)
        row.during(run);
    run.end(60000);
    const Ended& ended = *run.ended;
    const std::string& out = ended.result.out;
    const std::string& err = ended.result.err;

    // The line first, while q7sim still holds its end.
    if (!row.line_vanishes)
        expect_line_given_back(run.sim.line, *before);
    if (run.stdout_reader >= 0) {
        close(run.stdout_reader);
        close(run.stdout_writer);
    }
    if (run.console >= 0) {
        struct termios after;
        std::memset(&after, 0, sizeof after);
        tcgetattr(run.console, &after);
        EXPECT_TRUE(same_console_settings(after, run.console_before)) << "the console is not given back";
        close(run.console);
    }
    if (!run.sim_ended) {
        kill(run.sim.process.pid, SIGCONT);
        kill(run.sim.process.pid, SIGTERM);
        finish_process(run.sim.process, 10000);
    }
    std::string received = read_text_file(run.dir + "/RECEIVED.BIN");
    bool intact = received == std::string(file.begin(), file.end());

    ASSERT_FALSE(ended.timed_out) << "still running after a minute\n" << shown(out) << err;
    EXPECT_EQ(ended.result.signal, 0);
    // On any path the path's own exit code, checked with it below.
    if (row.out != Out::ANY_PATH) {
        EXPECT_EQ(ended.result.exit_code, row.exit_code) << shown(out) << err;
    }
    int64_t from_ns = run.event_ns ? run.event_ns : run.start_ns;
    EXPECT_LE((ended.end_ns - from_ns) / 1'000'000, row.max_ms) << (run.event_ns ? "ms after the event" : "ms");

    switch (row.out) {
    case Out::ENDS_WITH: {
        std::string end = std::regex_replace(row.out_end, std::regex("<total>"), total_line(file));
        EXPECT_TRUE(ends_with(out, end)) << shown(out);
        break;
    }
    case Out::ANY_PATH:
        EXPECT_NE(path_taken(out, ended.result.exit_code, file), "") << shown(out);
        RecordProperty("path", path_taken(out, ended.result.exit_code, file));
        break;
    case Out::CUT:
        EXPECT_TRUE(std::regex_search(out, std::regex("\rTransmit packet= *[0-9]+$"))) << shown(out);
        break;
    case Out::UNSEEN:
        break;
    }
    if (!row.out_has.empty()) {
        EXPECT_NE(out.find(row.out_has), std::string::npos) << shown(out);
    }
    EXPECT_TRUE(err_matches(err, row.err, run.sim.line)) << "standard error:\n"
                                                         << err << "expected:\n"
                                                         << row.err;

    if (out.find("Success END") != std::string::npos) {
        EXPECT_TRUE(intact) << "Success END with " << received.size() << " of " << file.size() << " bytes";
    }
    if (row.image == Image::INTACT) {
        EXPECT_TRUE(intact) << "received " << received.size() << " of " << file.size() << " bytes";
    }
    if (row.image == Image::NONE) {
        EXPECT_EQ(received.size(), 0u);
    }
    if (row.received_bytes >= 0) {
        EXPECT_EQ(received.size(), static_cast<size_t>(row.received_bytes));
    }

    // Nothing to read on a dead line: the program waits, it does not spin.
    if (row.line_vanishes && run.cpu_at_event_s >= 0) {
        double wall_s = static_cast<double>(ended.end_ns - run.event_ns) / 1e9;
        double cpu_s = ended.cpu_s - run.cpu_at_event_s;
        EXPECT_LT(cpu_s, 0.3 * wall_s) << cpu_s << " s of CPU in " << wall_s << " s after the loss";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Fault, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Replies that come twice or late, and replies at once, still answer their
// own packet: every rate, with and without the wait switch, loads intact.
struct GuardRow {
    uint32_t baud;
    const char* rate_switch;
    bool waits;
    bool stale_copies; // every reply twice and every status once more, late
};

class StaleSuccess : public ::testing::TestWithParam<GuardRow> {};

TEST_P(StaleSuccess, NeverHidesASuccessfulLoad)
{
    const GuardRow& row = GetParam();
    std::string dir = fixture_dir();
    Bytes file = system_image(PRESET, FILE_VERSION, SMALL_FILE, 11);
    write_fixture(dir, "PRESET.BIN", file);
    std::vector<std::string> sim = {"--rate", std::to_string(row.baud)};
    if (row.stale_copies)
        sim.insert(sim.end(), {"--double-replies", "--late-copy-ms", "40"});
    else
        sim.insert(sim.end(), {"--ack-ms", "0"});
    Sim q7sim = start_sim(dir, sim);
    ASSERT_EQ(q7sim.line.rfind("/dev/", 0), 0u) << q7sim.line;
    std::vector<std::string> args = {"preset", row.rate_switch, "/Y"};
    if (row.waits)
        args.push_back("/W1");
    Process dumputil = start_in(dir, "dumputil", args, {"DUMPUTIL_COM1=" + q7sim.line});
    Ended ended = await_end(dumputil, 60000);
    kill(q7sim.process.pid, SIGTERM);
    finish_process(q7sim.process, 10000);
    EXPECT_EQ(ended.result.exit_code, 0) << shown(ended.result.out) << ended.result.err;
    EXPECT_TRUE(ends_with(ended.result.out, "\nSuccess END\n")) << shown(ended.result.out);
    EXPECT_EQ(read_text_file(dir + "/RECEIVED.BIN"), std::string(file.begin(), file.end()));
}

std::vector<GuardRow> guard_rows()
{
    std::vector<GuardRow> rows;
    const std::pair<uint32_t, const char*> rates[] = {{28800, "/B1"}, {38400, "/B2"}, {57600, "/B3"}, {115200, "/B4"}};
    for (const auto& [baud, rate_switch] : rates)
        for (bool waits : {false, true})
            for (bool stale : {false, true})
                rows.push_back({baud, rate_switch, waits, stale});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Loads, StaleSuccess, ::testing::ValuesIn(guard_rows()),
                         [](const ::testing::TestParamInfo<GuardRow>& info) {
                             const GuardRow& r = info.param;
                             return std::to_string(r.baud) + (r.waits ? "_W1" : "") +
                                    (r.stale_copies ? "_DoubledAndLateCopies" : "_AckAtOnce");
                         });

} // namespace
