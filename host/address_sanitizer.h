// VELMORA_ADDRESS_SANITIZER: 1 in a build with AddressSanitizer, which GCC
// says with __SANITIZE_ADDRESS__ and clang with __has_feature; 0 otherwise.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELMORA_ADDRESS_SANITIZER
#define VELMORA_ADDRESS_SANITIZER 0
#endif
