set(UNIT_EXTRA_LIBS zentu_asio_pch)
