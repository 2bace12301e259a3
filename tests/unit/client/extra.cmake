# Session tests run against the local tunnel server's pieces on loopback; the cloud client's
# tests against the dev server's fake control plane.
set(UNIT_EXTRA_LIBS zentu_server_listener zentu_devserver)
