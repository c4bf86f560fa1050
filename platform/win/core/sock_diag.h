#pragma once
// Asking the kernel's socket table (a NETLINK_SOCK_DIAG socket) about one socket: the request as
// the kernel takes it, and the entry its answer holds.

#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cstdint>

namespace win::sock_diag {

template <class request_t>
struct message_t {
  nlmsghdr header;
  request_t request;
};

// `request` (inet_diag_req_v2, unix_diag_req) as one netlink message numbered `sequence`.
template <class request_t>
message_t<request_t> framed(const request_t& request, std::uint32_t sequence = 0) {
  message_t<request_t> message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request = request;
  return message;
}

// The entry (`entry_t`: inet_diag_msg, unix_diag_msg) an answer message holds; null for another
// kind of message (an error) or one too short for it.
template <class entry_t>
const entry_t* entry_of(const nlmsghdr& header) {
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof(entry_t))) return nullptr;
  return static_cast<const entry_t*>(NLMSG_DATA(&header));
}

}  // namespace win::sock_diag
