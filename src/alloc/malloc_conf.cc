// Read by jemalloc when it starts, in every executable linked with it (see CMakeLists.txt).
// One arena: forwarding runs on one thread, and each further arena's pages would count
// against the memory of an idle process. Freed pages go back to the system as they age
// while the process allocates, and through the heap trimmer once it goes quiet.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1";
}
