#ifndef VARNEL_TESTS_ADDRESS_LIMITS_H
#define VARNEL_TESTS_ADDRESS_LIMITS_H

// Whether a run under an address-space or data-segment limit can be tested: AddressSanitizer
// maps more memory for itself than any such limit a test would set.
#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_ADDRESS_LIMITS_WORK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_ADDRESS_LIMITS_WORK 0
#endif
#endif
#ifndef VARNEL_ADDRESS_LIMITS_WORK
#define VARNEL_ADDRESS_LIMITS_WORK 1
#endif

#endif
