// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Clang's thread-safety attributes: the lock contracts the Clang build checks with
// -Wthread-safety (scripts/lock-check). Other compilers see nothing.
#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A type that is a lock; name shows in the warnings.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A member only read or written with the lock held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// A function its callers call with the locks held.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks itself: its callers must not hold them.
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns with the locks held that it was called without.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that returns with the locks released that it was called with.
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the analysis does not follow; give the reason beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
