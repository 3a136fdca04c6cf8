# The socket I/O object may refer to the C library's recv, send and errno
# accessor only.
tirn_symbol_test(socket_io EXACT recv send __errno_location)
