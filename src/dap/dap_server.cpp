/*
 * Carries the debug protocol between a client's byte stream and a DapSession. Bytes read by pump()
 * are cut into messages by next(), the session handles them, and its answers come back through
 * send(). serveDap() owns its loop and alternates between messages and frames of the console,
 * while DapServer::poll() does one pass without waiting, for a window that has a loop of its own.
 * The first error ends a connection and is kept as its reason.
 */
#include "dap_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace nes {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{64} * 1024;

// Waits for `events` on `fd`; true when they came (or an error or hang-up did, which the read or write
// then reports).
bool await(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready >= 0)
            return ready > 0;
        // Another failure of poll counts as ready, so the caller goes on to the read or write.
        if (errno != EINTR)
            return true;
    }
}

} // namespace

// A socket alone is made non-blocking. Standard input keeps its mode, since that is shared with
// other processes that have it open; pump() polls before it reads.
DapConnection::DapConnection(int in_fd, int out_fd, bool socket) : in(in_fd), out(out_fd), is_socket(socket) {
    if (is_socket)
        fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
}

// DapServer gives a socket as both `in` and `out`, so one close is enough.
DapConnection::~DapConnection() {
    if (is_socket)
        ::close(in);
}

void DapConnection::close(const std::string& why) {
    // The first reason stays; later failures are mostly its consequences.
    if (is_open && error_text.empty())
        error_text = why;
    is_open = false;
}

bool DapConnection::pump(int timeout_ms) {
    if (!is_open)
        return false;
    if (!await(in, POLLIN, timeout_ms))
        return true;
    std::array<char, READ_CHUNK> chunk{};
    // One read for each call, at most 64 KB; what remains is taken by the next pump.
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got > 0) {
        reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    } else if (got == 0) {
        is_open = false; // the client's end of its stream: no error
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close(std::string("cannot read: ") + std::strerror(errno));
    }
    return is_open;
}

std::optional<std::string> DapConnection::next() {
    // Works on after the connection has ended, so messages received before the end can still be
    // taken.
    std::optional<std::string> message = reader.next();
    if (!message && reader.broken())
        close(reader.error());
    return message;
}

void DapConnection::send(const std::string& body) {
    if (!is_open)
        return;
    const std::string framed = frameMessage(body);
    std::size_t sent = 0;
    while (sent < framed.size()) {
        // A socket is non-blocking: a client that stops reading gets a while, then loses the connection.
        if (is_socket && !await(out, POLLOUT, WRITE_TIMEOUT_MS)) {
            close("the client stopped reading");
            return;
        }
        // A write may take part of the message; `sent` moves on by what went, and the loop sends
        // the rest. MSG_NOSIGNAL needs send(), which works on sockets alone, so other descriptors
        // use write().
        const ssize_t put = is_socket ? ::send(out, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL)
                                      : ::write(out, framed.data() + sent, framed.size() - sent);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            close(std::string("cannot write: ") + std::strerror(errno));
            return;
        }
        sent += static_cast<std::size_t>(put);
    }
}

namespace {

// nes-debug's own loop: running while the editor lets the console run, else waiting for a message.
class HeadlessHost final : public DapHost {
  public:
    bool isRunning() const override { return on; }
    void setRunning(bool run) override { on = run; }
    void showStop(const std::string&) override {}

  private:
    bool on = false;
};

} // namespace

int serveDap(int in_fd, int out_fd) {
    HeadlessHost host;
    DapConnection connection(in_fd, out_fd, false);
    // The session is declared after the connection its callback uses, and so is destroyed before
    // it.
    DapSession session(host, [&connection](const std::string& body) { connection.send(body); });
    while (!session.finished()) {
        // The messages that have come, even after the client's end of its stream.
        while (const auto message = connection.next()) {
            session.handle(*message);
            if (session.finished())
                break;
        }
        if (session.finished() || !connection.open())
            break;
        if (host.isRunning() && session.debugger()) {
            // A look without waiting between frames, so that a pause request waits for about one
            // frame at most.
            connection.pump(0);
            const StopReason stop = session.debugger()->runFrame();
            if (stop.kind != StopReason::Kind::FramesDone)
                session.reportStop(stop);
        } else {
            // With the console stopped nothing happens until the client speaks, so this waits
            // without a limit.
            connection.pump(-1);
        }
    }
    if (!connection.error().empty()) {
        std::cerr << "nes-debug: " << connection.error() << "\n";
        return 1;
    }
    return 0;
}

// On failure listen_fd stays -1, which is how listening() tells, and error_text has the reason.
DapServer::DapServer(DapHost& run_host, Debugger& driven, uint16_t port) : host(run_host), debugger(driven) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_text = std::string("cannot make a socket: ") + std::strerror(errno);
        return;
    }
    const int reuse = 1;
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // 127.0.0.1 only: the debugger is no network service
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        // The text is made before the descriptor is closed, since close may change errno.
        error_text = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    socklen_t length = sizeof address;
    // With port 0 the system has chosen a port; this asks which.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound_port = ntohs(address.sin_port);
    listen_fd = fd;
}

DapServer::~DapServer() {
    // The session goes first: its send callback uses `client`.
    client_session.reset();
    client.reset();
    if (listen_fd >= 0)
        ::close(listen_fd);
}

void DapServer::drop() {
    // A session that finished by a disconnect request has detached already; one whose client
    // vanished has not.
    if (client_session && !client_session->finished())
        client_session->detach();
    client_session.reset();
    client.reset();
}

void DapServer::poll() {
    if (!listening())
        return;
    // A new client is taken while none is connected; one more at the same time is closed at once.
    while (true) {
        // The listening socket is non-blocking, so accept fails at once when nobody waits, which
        // ends the loop.
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        if (client) {
            ::close(fd);
            continue;
        }
        client = std::make_unique<DapConnection>(fd, fd, true);
        client_session = std::make_unique<DapSession>(
            host, [this](const std::string& body) { client->send(body); }, debugger);
    }
    if (!client)
        return;
    // The result is not needed here: messages that came before the stream's end are handled first,
    // and open() is asked after them.
    client->pump(0);
    while (!client_session->finished()) {
        const auto message = client->next();
        if (!message)
            break;
        client_session->handle(*message);
        if (client_session->finished())
            break;
    }
    if (!client->open() || client_session->finished())
        drop();
}

} // namespace nes
