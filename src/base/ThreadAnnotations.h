#pragma once

// clang's thread-safety analysis (-Wthread-safety); empty for other compilers.
#if defined(__clang__)
#define QEL_TSA(x) __attribute__((x))
#else
#define QEL_TSA(x)
#endif

#define CAPABILITY(x) QEL_TSA(capability(x))
#define SCOPED_CAPABILITY QEL_TSA(scoped_lockable)
#define GUARDED_BY(x) QEL_TSA(guarded_by(x))
#define REQUIRES(...) QEL_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QEL_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QEL_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QEL_TSA(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QEL_TSA(no_thread_safety_analysis)
