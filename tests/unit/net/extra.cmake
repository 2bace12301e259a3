# The TLS tests make their own certificate authority and serve HTTPS on loopback.
set(UNIT_EXTRA_LIBS OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
