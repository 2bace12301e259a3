# The fuzz targets and their longest input, shared by tests/fuzz/run_all.sh and scripts/fuzz.
# Longest input per target: a few control lines, a visitor request with a body, a config file.
declare -A max_len=(
  [control_line]=8192 [stream_header]=4096 [yamux_session]=16384 [http_forward]=16384
  [config_yaml]=8192 [state_json]=8192 [update_manifest]=8192 [addr_text]=512
  [mask_query]=2048 [format]=2048
)
names=(control_line stream_header yamux_session http_forward config_yaml state_json update_manifest
       addr_text mask_query format)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
