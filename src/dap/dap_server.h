#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dap_session.h"
#include "message_reader.h"

namespace nes {

// One client's byte stream: standard input and output, or a socket. Reads never block past the wait
// asked for; a write that cannot go within WRITE_TIMEOUT_MS (a client that stopped reading) ends the
// connection, as does a read of its end or of a broken frame.
class DapConnection {
  public:
    static constexpr int WRITE_TIMEOUT_MS = 5000;

    // `socket`: sends with MSG_NOSIGNAL (a client gone raises no SIGPIPE) and closes the descriptor at
    // the end.
    DapConnection(int in_fd, int out_fd, bool socket);
    ~DapConnection();
    DapConnection(const DapConnection&) = delete;
    DapConnection& operator=(const DapConnection&) = delete;

    // Waits up to `timeout_ms` (-1: until something comes) for bytes and takes what has come. False once
    // the connection has ended.
    bool pump(int timeout_ms);
    // The next whole message, if one has come.
    std::optional<std::string> next();
    // Frames and sends a body; a failed write ends the connection.
    void send(const std::string& body);

    bool open() const { return is_open; }
    // Why it ended, when not by the client's own end of its stream: "a message header without a
    // Content-Length", "the client stopped reading".
    const std::string& error() const { return error_text; }

  private:
    void close(const std::string& why);

    int in;
    int out;
    bool is_socket;
    bool is_open = true;
    MessageReader reader;
    std::string error_text;
};

// nes-debug --dap: the protocol on `in_fd` and `out_fd` until the client disconnects or its stream
// ends. Runs the console between messages while the editor lets it. The exit status: 0, or 1 when the
// stream broke (the reason on standard error).
int serveDap(int in_fd, int out_fd);

// nes-emulator --dap-port: the protocol for one client at a time on 127.0.0.1 (the loopback interface
// alone, never another), over the window's debugger. poll(), once each pass of the window's loop, never
// waits: it takes a client that is waiting (while one is connected, any other is closed at once), reads
// what the client sent and answers it. A client that disconnects or vanishes leaves the console as the
// disconnect does (running on) and the server listening for the next.
class DapServer {
  public:
    // Port 0 takes any free port (port() then says which).
    DapServer(DapHost& host, Debugger& debugger, uint16_t port);
    ~DapServer();
    DapServer(const DapServer&) = delete;
    DapServer& operator=(const DapServer&) = delete;

    bool listening() const { return listen_fd >= 0; }
    const std::string& error() const { return error_text; } // why it is not listening
    uint16_t port() const { return bound_port; }

    void poll();
    // The connected client's session; nullptr while none is.
    DapSession* session() { return client_session.get(); }

  private:
    void drop();

    DapHost& host;
    Debugger& debugger;
    int listen_fd = -1;
    uint16_t bound_port = 0;
    std::string error_text;
    std::unique_ptr<DapConnection> client;
    std::unique_ptr<DapSession> client_session;
};

} // namespace nes
