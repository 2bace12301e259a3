# Session tests run against the local tunnel server's pieces on loopback.
set(UNIT_EXTRA_LIBS zentu_devserver_core)
