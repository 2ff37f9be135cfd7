// Forced into every translation unit by the build (-include): Boost.Interprocess keeps its
// queue files and named mutexes as plain files in our IPC folder, which the one definition
// of ipcdetail::get_shared_dir reports.
#pragma once
#define HV_IPC_CONFIG_INCLUDED 1
#ifdef __cplusplus
#define BOOST_INTERPROCESS_SHARED_DIR_FUNC
#include <boost/interprocess/detail/workaround.hpp>
#undef BOOST_INTERPROCESS_POSIX_SHARED_MEMORY_OBJECTS
#undef BOOST_INTERPROCESS_NAMED_MUTEX_USES_POSIX_SEMAPHORES
#endif
