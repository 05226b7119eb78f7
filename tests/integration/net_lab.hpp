#pragma once
// A test network of namespaces this fixture creates, so that no network test sees or touches the
// machine's own network:
//  - the client: a network namespace with loopback only and a mount namespace of its own where
//    sysfs is mounted afresh, so /sys/class/net there shows the client's interfaces;
//  - peers: network namespaces with loopback, each reached from the client by a veth wire.
// Each namespace is held by a `sleep` that the fixture starts and ends by its PID; the wires go
// with the namespaces. IPv6 is off on new interfaces (so no router solicitations move the
// counters) unless a test turns it on.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tree_fixture.hpp"

namespace brisvane::net_lab {

class NetLab {
public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // A new peer namespace; returns its number for the calls below.
    int add_peer();
    // A veth wire from the client (interface `name`, address `client_cidr`) to `peer` (interface
    // `name` + "p", address `peer_cidr`), both ends up.
    void add_wire(int peer, const std::string& name, const std::string& client_cidr, const std::string& peer_cidr);

    // Runs `ip` (or another program found in PATH) in the client's or a peer's namespaces;
    // throws when it fails.
    void client(const std::vector<std::string>& argv);
    void peer(int peer, const std::vector<std::string>& argv);

    // Runs `program args...` in the client's namespaces with a scratch HOME and XDG folders.
    tree_fixture::ProgramOutcome run_in_client(const std::vector<std::string>& argv);
    // tavrinholm-invoke for one command in the client's namespaces.
    tree_fixture::ProgramOutcome invoke(const std::string& command);

    // A TCP socket made in the peer's namespace, listening on addr:port with `backlog`; the lab
    // closes it at the end.
    int listen_in_peer(int peer, const std::string& addr, std::uint16_t port, int backlog = 64);
    // A listening socket with a backlog of 0 whose one queue place is taken by a connection from
    // the peer itself: the kernel then drops every further SYN, so connection attempts time out.
    void stall_port(int peer, const std::string& addr, std::uint16_t port);
    // Runs `body` on a thread that has joined the client's network namespace (sockets it makes
    // live there) and waits for it.
    void in_client_network(const std::function<void()>& body);
    // A counter of the "Tcp:" lines of the peer's /proc/net/snmp ("InSegs", "OutRsts", ...).
    std::uint64_t peer_tcp_counter(int peer, const std::string& name);

private:
    pid_t start_holder(bool with_sysfs);
    void run_in(pid_t holder, bool mount_too, const std::vector<std::string>& argv);

    // Runs `body` on a thread inside the network namespace of `holder`.
    void in_network_of(pid_t holder, const std::function<void()>& body);

    pid_t m_client = -1;
    std::vector<int> m_fds;
    std::vector<pid_t> m_peers;
    tree_fixture::TempTree m_home;
};

// Accepts and closes connections on a listening socket, counting them, until it is destroyed.
class Acceptor {
public:
    explicit Acceptor(int listen_fd);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;
    int accepted() const { return m_count.load(); }
    // The count once it has reached `expected` (a connection the client sees may reach accept a
    // moment later), or what it is after two seconds.
    int accepted_at_least(int expected) const;

private:
    int m_fd;
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

}  // namespace brisvane::net_lab
