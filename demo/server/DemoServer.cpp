/*
 * Serves demo clients over TCP with asynchronous reads and writes on the caller's io_context.
 * Accept puts each new socket into a Connection, which then loops from header to body to handling
 * and back to the next header. Replies and broadcast chat go through Send into a queue per
 * connection that is written one frame at a time. The server's set and the pending handlers share
 * ownership of a Connection, and Close takes it out of the set.
 */
#include "demo/server/DemoServer.h"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <deque>
#include <vector>

#include "demo.pb.h"

namespace keel::demo_server {

// Must be owned by a shared_ptr before Start, because the handlers call shared_from_this to keep
// the object alive while an operation is pending.
class DemoServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(DemoServer& server, asio::ip::tcp::socket socket, uint32_t id)
      : server_(server), socket_(std::move(socket)), id_(id) {}

  void Start() { ReadHeader(); }

  // Frames the message and queues it. The length goes out high byte first: a payload of 300 bytes
  // starts with 0, 0, 1, 44.
  void Send(const ::demo::Envelope& message) {
    std::string payload;
    message.SerializeToString(&payload);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    frame.push_back(static_cast<char>(n >> 24));
    frame.push_back(static_cast<char>(n >> 16));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
    frame += payload;
    outbox_.push_back(std::move(frame));
    // A size of 1 means that no write was in progress. Otherwise the running write's handler picks
    // this frame up, so two writes never interleave on the socket.
    if (outbox_.size() == 1) WriteNext();
  }

  // May be called repeatedly: operations cancelled by the close end in handlers that call it
  // again, and the flag makes those calls return at once.
  void Close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.connections_.erase(shared_from_this());
  }

  bool LoggedIn() const { return !name_.empty(); }

 private:
  void ReadHeader() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_), [this, self](asio::error_code ec, size_t) {
      if (ec) return Close();
      // Bytes are widened to unsigned before shifting, and the sum is then read as signed: four
      // 0xFF bytes give -1, which is refused. 1048576 is the largest length accepted.
      const int32_t length =
          static_cast<int32_t>((uint32_t{header_[0]} << 24) | (uint32_t{header_[1]} << 16) |
                               (uint32_t{header_[2]} << 8) | uint32_t{header_[3]});
      if (length < 0 || length > kMaxFrame) {
        server_.log_ << "demo-server: #" << id_ << " sent a bad frame length " << length
                     << ", closing" << std::endl;
        return Close();
      }
      body_.resize(static_cast<size_t>(length));
      ReadBody();
    });
  }

  void ReadBody() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(body_), [this, self](asio::error_code ec, size_t) {
      if (ec) return Close();
      Handle();
      // Handling may have closed the connection, as close_me does. The next header is read only
      // now, so `body_` is not overwritten during handling.
      if (!closed_) ReadHeader();
    });
  }

  void Handle() {
    ::demo::Envelope in;
    ::demo::Envelope out;
    if (!in.ParseFromArray(body_.data(), static_cast<int>(body_.size()))) {
      out.mutable_error()->set_reason("bad message");
    } else if (in.has_login()) {
      if (in.login().username().empty()) {
        out.mutable_login_reply()->set_ok(false);
        out.mutable_login_reply()->set_motd("a user name is needed");
      } else {
        // A later login on the same connection replaces the name but keeps the session id.
        name_ = in.login().username();
        out.mutable_login_reply()->set_ok(true);
        out.mutable_login_reply()->set_session_id(id_);
        out.mutable_login_reply()->set_motd("welcome, " + name_);
        server_.log_ << "demo-server: #" << id_ << " logged in as " << name_ << std::endl;
      }
    } else if (in.has_chat()) {
      if (!LoggedIn()) {
        out.mutable_error()->set_reason("log in first");
      } else {
        ::demo::Envelope chat;
        chat.mutable_chat_message()->set_from_id(id_);
        chat.mutable_chat_message()->set_from(name_);
        chat.mutable_chat_message()->set_text(in.chat().text());
        server_.Broadcast(chat);
        // No separate reply: the sender is logged in, so the broadcast reaches it too.
        return;
      }
    } else if (in.has_ping()) {
      out.mutable_pong()->set_seq(in.ping().seq());
    } else if (in.has_close_me()) {
      server_.log_ << "demo-server: #" << id_ << " asked to be closed" << std::endl;
      Close();
      return;
    } else {
      out.mutable_error()->set_reason("empty message");
    }
    Send(out);
  }

  void WriteNext() {
    auto self = shared_from_this();
    // The buffer refers to the front string itself, so that string stays queued until the write
    // ends. Appending to a deque leaves references to its elements valid.
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [this, self](asio::error_code ec, size_t) {
                        if (ec) return Close();
                        outbox_.pop_front();
                        if (!outbox_.empty()) WriteNext();
                      });
  }

  DemoServer& server_;
  asio::ip::tcp::socket socket_;
  const uint32_t id_;
  uint8_t header_[4] = {};
  std::vector<uint8_t> body_;
  std::deque<std::string> outbox_;
  std::string name_;
  bool closed_ = false;
};

DemoServer::DemoServer(asio::io_context& io, const std::string& address, unsigned short port,
                       std::ostream& log)
    : acceptor_(io), log_(log) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back after binding, since port 0 lets the system choose.
  port_ = acceptor_.local_endpoint().port();
  Accept();
}

DemoServer::~DemoServer() {
  Stop();
}

void DemoServer::Stop() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  // Iterates over a copy because Close erases from `connections_`.
  auto all = connections_;
  for (const auto& c : all) c->Close();
}

void DemoServer::Accept() {
  acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) {
      // Closing the acceptor ends the loop; after other errors it goes on accepting.
      if (acceptor_.is_open()) Accept();
      return;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto c = std::make_shared<Connection>(*this, std::move(socket), nextId_++);
    connections_.insert(c);
    c->Start();
    Accept();
  });
}

void DemoServer::Broadcast(const ::demo::Envelope& message) {
  auto all = connections_;
  for (const auto& c : all) {
    if (c->LoggedIn()) c->Send(message);
  }
}

}  // namespace keel::demo_server
