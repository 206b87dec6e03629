#pragma once
// Connection to a reader over a WebSocket: "wss://host:port/path" (TLS, as TlsConnection) or
// "ws://host:port/path" (plain TCP); the host forms and the default port (8888) are those of TCP,
// the path is "/" when none is given. Each message frame travels as one binary WebSocket
// message, in both directions; text messages from the peer are ignored.
//
// The framing (masking, fragments, ping/pong, close) is wslay's; this class runs the opening
// handshake and moves wslay's bytes through the link. Opening (connect, TLS handshake, upgrade)
// is bounded by CONNECT_TIMEOUT_MS, a message write by its deadline (a write that times out part
// way leaves the stream unusable: later writes fail), a close frame from the peer or a broken
// stream is reported once as a lost link. Messages longer than MAX_MESSAGE end the link.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TlsConnection.h"
#include "WsHandshake.h"

struct wslay_event_context;

class WsConnection : public TlsConnection {
  public:
    static constexpr std::uint64_t MAX_MESSAGE = 16u << 20;

    // acceptNameMismatch: a certificate for another name is accepted (WS_TRUST); its chain is
    // still verified.
    WsConnection(std::string configuration, bool acceptNameMismatch);
    ~WsConnection() override;

    int Open() override;
    using SerialComm::Send;
    // Sends the bytes as one binary message.
    int Send(unsigned char* data, unsigned int length, Deadline deadline) override;

  protected:
    bool afterHandshake(std::chrono::steady_clock::time_point deadline) override;
    bool onPlaintext(unsigned char* data, size_t length) override;
    void stopLink() override;

  private:
    struct Callbacks;

    const wslink::Target target;
    std::mutex wsLock;  // every wslay call; taken before the link's own lock
    wslay_event_context* ws = nullptr;
    const unsigned char* feed = nullptr;  // bytes read, handed to wslay
    size_t feedLeft = 0;
    std::vector<std::vector<unsigned char>> arrived;  // whole messages of the last feed
    Io blockedOn = Io::Done;                          // what stopped the last write
    bool broken = false;                              // a write ended part way
};
