// RawClient's look at the kernel's tcp_info, whose later fields the C library's copy of the
// struct lacks. The kernel's header cannot stand beside <netinet/tcp.h>, so it has a file of
// its own, and client.hpp must not bring that one in.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "support/client.hpp"

namespace support {

long RawClient::dataSegmentsIn() const {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  if (len < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in) return -1;
  return static_cast<long>(info.tcpi_data_segs_in);
}

}  // namespace support
