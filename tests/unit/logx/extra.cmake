# The gzip test decodes rotated backups itself.
set(UNIT_EXTRA_LIBS ZLIB::ZLIB)
