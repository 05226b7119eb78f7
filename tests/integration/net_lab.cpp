/*
 * Builds a private test network out of Linux namespaces and runs commands and sockets inside it.
 * Each namespace is held by an `unshare` process whose shell sets up loopback and then execs
 * `sleep`, and the holder is addressed by its PID from then on. The client holder also gets a
 * private mount namespace with sysfs mounted afresh, while peers get only a network namespace.
 * Programs enter a holder through `nsenter`, and in-process socket work runs on a thread that
 * joins the holder's network namespace with setns. The destructor closes every socket it recorded,
 * then kills and reaps the peers and finally the client.
 */
#include "net_lab.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brisvane::net_lab {

namespace {

// The whole environment given to holders and to commands run through run_in; run_in_client puts it
// in place of the first entry of the fixture environment.
const char* const kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The holder's script: loopback up, IPv6 off on interfaces made later, then it waits as `sleep`
// (its name tells the fixture that the set-up is done). The client also mounts sysfs afresh.
const char* const kHolderScript =
    "ip link set lo up || exit 1; "
    "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null; "
    "exec sleep infinity";

// Returns an empty name when the comm file cannot be read, so start_holder's loop keeps polling
// until waitpid reports the exit.
std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Throws on text that is not dotted IPv4 instead of binding or connecting to a zeroed address; the
// port is converted to network byte order.
sockaddr_in socket_address(const std::string& addr, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + addr);
    return a;
}

}  // namespace

// The client comes first and with sysfs, so add_wire and the other calls always have a client
// namespace to work in.
NetLab::NetLab() { m_client = start_holder(true); }

// Sockets are closed before the holders are killed, and each holder is reaped so no zombie is left
// behind.
NetLab::~NetLab() {
    for (int fd : m_fds) ::close(fd);
    for (pid_t pid : m_peers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (m_client > 0) {
        ::kill(m_client, SIGKILL);
        ::waitpid(m_client, nullptr, 0);
    }
}

// With sysfs the command becomes `unshare --net --mount --propagation private /bin/sh -c "mount
// ...; ip link set lo up ...; exec sleep infinity"`. Private propagation keeps the fresh sysfs
// mount inside the new mount namespace.
pid_t NetLab::start_holder(bool with_sysfs) {
    std::string script = kHolderScript;
    if (with_sysfs) script = "mount -t sysfs sysfs /sys || exit 1; " + script;
    std::vector<std::string> args = {"/usr/bin/unshare", "--net"};
    if (with_sysfs) args.insert(args.end(), {"--mount", "--propagation", "private"});
    args.insert(args.end(), {"/bin/sh", "-c", script});
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = kPath;
    char* envp[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0) {
        throw std::runtime_error("cannot start a namespace holder");
    }
    // Polls every 5 ms for up to 10 s. comm reads "sleep" only after the final exec, so every
    // set-up step before it has already succeeded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (comm_of(pid) != "sleep") {
        int status = 0;
        // A script that exits early, for example with `exit 1` after a failed mount, is reaped
        // here and reported.
        if (::waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("the namespace holder failed");
        // On timeout the holder is killed and reaped before throwing, so no stray namespace
        // outlives the failed constructor.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the namespace holder did not start");
        }
        ::usleep(5000);
    }
    return pid;
}

// Peers are numbered by their position in m_peers: the first is 0, the second 1. Calls that take
// an unknown number throw from m_peers.at.
int NetLab::add_peer() {
    m_peers.push_back(start_holder(false));
    return static_cast<int>(m_peers.size()) - 1;
}

// Builds `nsenter --target <pid> --net [--mount] -- argv...`. The `--` keeps options in argv from
// being read by nsenter. A nonzero exit throws with the command line and its error text.
void NetLab::run_in(pid_t holder, bool mount_too, const std::vector<std::string>& argv) {
    std::vector<std::string> args = {"/usr/bin/nsenter", "--target", std::to_string(holder), "--net"};
    if (mount_too) args.emplace_back("--mount");
    args.emplace_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    const auto outcome = tree_fixture::run_program(args, {kPath});
    if (outcome.status != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error(line + "failed: " + outcome.err);
    }
}

// The client is entered with its mount namespace too, so /sys there shows the client's own
// interfaces.
void NetLab::client(const std::vector<std::string>& argv) { run_in(m_client, true, argv); }

// Peers have no mount namespace of their own, so only their network namespace is entered.
void NetLab::peer(int peer, const std::vector<std::string>& argv) { run_in(m_peers.at(peer), false, argv); }

// The far end is created directly inside the peer through `netns <pid>` and brought up first. The
// function then polls every 10 ms, for up to 5 s, until the client's sysfs reports the link "up".
void NetLab::add_wire(int peer, const std::string& name, const std::string& client_cidr, const std::string& peer_cidr) {
    const std::string far = name + "p";
    client({"ip", "link", "add", name, "type", "veth", "peer", "name", far, "netns", std::to_string(m_peers.at(peer))});
    this->peer(peer, {"ip", "addr", "add", peer_cidr, "dev", far});
    this->peer(peer, {"ip", "link", "set", far, "up"});
    client({"ip", "addr", "add", client_cidr, "dev", name});
    client({"ip", "link", "set", name, "up"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto state = run_in_client({"/bin/cat", "/sys/class/net/" + name + "/operstate"});
        if (state.out == "up") break;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(name + " did not come up");
        ::usleep(10000);
    }
}

// Unlike client(), this does not throw on failure and returns the outcome whatever the exit
// status. It uses the fixture environment for m_home with its first entry replaced by kPath.
tree_fixture::ProgramOutcome NetLab::run_in_client(const std::vector<std::string>& argv) {
    std::vector<std::string> args = {"/usr/bin/nsenter", "--target", std::to_string(m_client), "--net", "--mount", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    auto env = tree_fixture::fixture_env(m_home.path());
    env.front() = kPath;
    return tree_fixture::run_program(args, env);
}

tree_fixture::ProgramOutcome NetLab::invoke(const std::string& command) {
    return run_in_client({BRISVANE_INVOKE, command});
}

// setns moves only the calling thread, so a separate thread joins the namespace and the caller's
// thread stays where it is. Any exception from the join or from body is carried out and rethrown
// after join.
void NetLab::in_network_of(pid_t holder, const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread t([&] {
        try {
            // The namespace file is closed right after setns, because the thread stays in the
            // namespace without it.
            const int ns = ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) throw std::runtime_error("cannot open the namespace");
            const int rc = ::setns(ns, CLONE_NEWNET);
            ::close(ns);
            if (rc != 0) throw std::runtime_error("cannot join the namespace");
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    t.join();
    if (failure) std::rethrow_exception(failure);
}

void NetLab::in_client_network(const std::function<void()>& body) { in_network_of(m_client, body); }

// fd is filled inside the peer's namespace and the socket keeps that namespace after the thread
// ends. The lab's destructor closes it, so an Acceptor given this fd does not own it.
int NetLab::listen_in_peer(int peer, const std::string& addr, std::uint16_t port, int backlog) {
    int fd = -1;
    in_network_of(m_peers.at(peer), [&] {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const auto a = socket_address(addr, port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot listen on " + addr);
        }
    });
    m_fds.push_back(fd);
    return fd;
}

// The connecting socket is recorded in m_fds before connect, so it is closed at the end even if
// connect throws. While it stays open, it keeps the one queue place taken.
void NetLab::stall_port(int peer, const std::string& addr, std::uint16_t port) {
    listen_in_peer(peer, addr, port, 0);
    in_network_of(m_peers.at(peer), [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_fds.push_back(fd);
        const auto a = socket_address(addr, port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error("cannot fill the queue of " + addr);
        }
    });
}

// /proc/<pid>/net shows the network namespace of that process, here the peer's holder. The first
// "Tcp:" line holds the names and the second the values, paired by position. For example, if
// "InSegs" is the 10th name, the result is the 10th value. An absent name throws.
std::uint64_t NetLab::peer_tcp_counter(int peer, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(m_peers.at(peer)) + "/net/snmp");
    std::string header, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Tcp:", 0) != 0) continue;
        if (header.empty()) header = line;
        else values = line;
    }
    std::istringstream names(header), numbers(values);
    std::string key, value;
    while (names >> key && numbers >> value) {
        if (key == name) return std::stoull(value);
    }
    throw std::runtime_error("no TCP counter " + name);
}

// Retries accept4 after EINTR or ECONNABORTED. Any other error ends the thread, including the one
// caused by the destructor's shutdown. The count goes up as soon as a connection is accepted,
// before it is drained.
Acceptor::Acceptor(int listen_fd) : m_fd(listen_fd) {
    m_thread = std::thread([this] {
        for (;;) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            ++m_count;
            // Drains what the client sends until it closes, so a sender never stalls.
            char buf[65536];
            // Stops reading at end of stream, on an error, or after 1 s without data, then closes
            // the connection.
            pollfd p{c, POLLIN, 0};
            while (::poll(&p, 1, 1000) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        }
    });
}

// Polls every 5 ms for up to 2 s. The count can exceed `expected`, which is how tests that compare
// with equality notice extra connections.
int Acceptor::accepted_at_least(int expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (accepted() < expected && std::chrono::steady_clock::now() < deadline) ::usleep(5000);
    return accepted();
}

// Shutting down the listening socket makes the blocked accept4 fail, so the thread returns and can
// be joined. The fd itself is left for NetLab to close.
Acceptor::~Acceptor() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
}

}  // namespace brisvane::net_lab
