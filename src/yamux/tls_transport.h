// A multiplexer transport over a TLS connection whose handshake is already done (the
// tunnel connection). Small frames are coalesced into full TLS records, and records go out
// in batches of up to 64 KiB per system call.
#pragma once

#include <memory>

#include "yamux/tls_conn.h"
#include "yamux/transport.h"

namespace zentu::yamux {

// Takes over the connection; sets TCP_NODELAY on its socket.
std::unique_ptr<Transport> MakeTlsTransport(std::unique_ptr<TlsConn> conn);

}  // namespace zentu::yamux
