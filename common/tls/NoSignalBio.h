#pragma once
// An OpenSSL BIO on a connected socket whose writes never raise SIGPIPE: a peer that went away
// fails the write instead of ending the process. Shared by liborbdev's secured links and the
// simulator's TLS front; header-only so that only the code that links OpenSSL carries it.
#include <errno.h>
#include <openssl/bio.h>
#include <sys/socket.h>

namespace sdktls {

// Writes with send(MSG_NOSIGNAL); everything else as OpenSSL's socket BIO.
inline int sendNoSignal(BIO* b, const char* data, int length) {
    const int fd = static_cast<int>(BIO_get_fd(b, nullptr));
    errno = 0;
    const ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    BIO_clear_retry_flags(b);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(b);
    return static_cast<int>(n);
}

// A BIO on `fd` (left open when the BIO goes); null when it cannot be made.
inline BIO* noSignalSocketBio(int fd) {
    static const BIO_METHOD* method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                         "socket without SIGPIPE");
        if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
        BIO_meth_set_write(m, sendNoSignal);
        BIO_meth_set_read(m, BIO_meth_get_read(base));
        BIO_meth_set_puts(m, BIO_meth_get_puts(base));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) BIO_set_fd(bio, fd, BIO_NOCLOSE);
    return bio;
}

}  // namespace sdktls
