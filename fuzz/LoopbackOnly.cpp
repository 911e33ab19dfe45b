// Keeps a fuzz target's traffic on this machine. A script may hand any text to an address
// parameter (a web request, an HTTP post, a login), so in the targets that link this, host
// names are not looked up (only numeric addresses resolve) and connections reach loopback
// addresses only; anything else fails as an unreachable network would.
//
// The definitions replace the C library's for the whole process, shared libraries included
// (the sanitizer runtimes define theirs as weak, to be replaced this way).
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool OnThisMachine(const sockaddr* address, socklen_t length) {
  if (!address) return true;  // an unconnected send: the socket's own peer decides
  switch (address->sa_family) {
    case AF_UNIX:
    case AF_UNSPEC:  // dissolves a datagram association
      return true;
    case AF_INET: {
      if (length < sizeof(sockaddr_in)) return false;
      sockaddr_in in;
      std::memcpy(&in, address, sizeof in);
      return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    case AF_INET6: {
      if (length < sizeof(sockaddr_in6)) return false;
      sockaddr_in6 in6;
      std::memcpy(&in6, address, sizeof in6);
      const unsigned char* a = in6.sin6_addr.s6_addr;
      static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      return std::memcmp(a, kLoopback, 16) == 0 ||
             (std::memcmp(a, kMapped, 12) == 0 && a[12] == 127);
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  if (!OnThisMachine(address, length)) {
    errno = ENETUNREACH;
    return -1;
  }
  return static_cast<int>(syscall(SYS_connect, fd, address, length));
}

extern "C" ssize_t sendto(int fd, const void* buffer, size_t size, int flags,
                          const sockaddr* address, socklen_t length) {
  if (!OnThisMachine(address, length)) {
    errno = ENETUNREACH;
    return -1;
  }
  return syscall(SYS_sendto, fd, buffer, size, flags, address, length);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  if (message &&
      !OnThisMachine(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen)) {
    errno = ENETUNREACH;
    return -1;
  }
  return syscall(SYS_sendmsg, fd, message, flags);
}

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (!real) return EAI_FAIL;
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return real(node, service, &numeric, result);
}
