#pragma once
// VESK_TEST_ASAN is 1 in a build under the address sanitizer, with g++
// (which defines __SANITIZE_ADDRESS__) or clang (which answers
// __has_feature), for the tests that must allow for its allocator or its
// larger stack frames.

#if defined(__SANITIZE_ADDRESS__)
#define VESK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_TEST_ASAN 1
#endif
#endif
#ifndef VESK_TEST_ASAN
#define VESK_TEST_ASAN 0
#endif
