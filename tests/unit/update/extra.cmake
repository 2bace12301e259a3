# The tests sign manifests with keys they make themselves and serve them on loopback.
set(UNIT_EXTRA_LIBS OpenSSL::Crypto Threads::Threads)
