#pragma once
// Connection to a reader reachable over TCP (IPv4 or IPv6).
//
// Connection strings, the scheme in any case:
//   tcp://<a.b.c.d>[:port][/... or ;...]   dotted IPv4 address
//   tcp://[<IPv6 address>][:port][...]     IPv6 address in brackets (also without the scheme)
//   tcp://<name>[:port][/... or ;...]      host name of letters, digits and '_', looked up once
//                                          (getaddrinfo); its addresses are tried in turn, IPv4
//                                          first
//   anything else                          the whole text as a numeric address, port 8888
// Opening gives up after CONNECT_TIMEOUT_MS (all addresses of a name together), so a peer that
// never completes the handshake cannot hold it. A write that the peer has not taken by its
// deadline fails (a peer that stops reading), and Close interrupts a write at once. A peer that
// closes the connection is reported once through onStatusChanged with -1; the connection then stays
// open (and silent) until Close.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "DescriptorReader.h"
#include "LinkWriter.h"
#include "SerialComm.h"

class SocketConnection : public SerialComm {
  public:
    static constexpr int DEFAULT_PORT = 8888;
    static constexpr int LINK_LOST = -1;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;

    SocketConnection();
    explicit SocketConnection(std::string configuration);
    ~SocketConnection() override;

    int Open() override;
    int Close() override;
    bool IsOpen() override;
    using SerialComm::Send;
    // Writes all bytes; 0 on success, 255 when the peer has not taken it by the deadline, the
    // connection is closed (or closing) or the write fails.
    int Send(unsigned char* data, unsigned int length, Deadline deadline) override;

    // Connects (within CONNECT_TIMEOUT_MS) to a numeric address and starts the reading thread;
    // the descriptor, or -1.
    virtual int _open(const char* address, int port);

    std::atomic<int> s{-1};
    std::string strIpAddress;  // the address connected to (first of a name's addresses)
    int portNumber = DEFAULT_PORT;

  protected:
    // A link over TCP whose connection string may also begin with `scheme` (such as "tls://")
    // in place of "tcp://".
    SocketConnection(std::string configuration, const char* scheme);

    // Takes over a freshly connected, non-blocking descriptor: starts reading it. False when
    // the link cannot be used; the caller then closes the descriptor. By default bytes are read
    // and written as they are.
    virtual bool startLink(int fd, std::chrono::steady_clock::time_point deadline);
    // Ends a write in progress and stops the reading; the descriptor is closed afterwards.
    virtual void stopLink();
    // Called by Close before it waits for an open in progress: a link whose opening can wait on
    // the peer (a handshake) ends that wait here.
    virtual void interruptOpen() {}

    // The host as given in the connection string: a name, or a numeric address (without the
    // brackets of an IPv6 address).
    std::string hostName;
    bool hostIsName = false;

  private:
    void configure(const std::string& configuration, const char* scheme);
    int openBefore(const char* address, int port, std::chrono::steady_clock::time_point deadline);

    std::vector<std::string> otherAddresses;  // a name's further addresses
    std::mutex closeLock;                     // open and close one at a time
    LinkWriter writer{true};
    DescriptorReader reader;
};
