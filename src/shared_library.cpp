// libtesk_eq.so takes its whole contents from the effect and core archives; CMake needs one source
// of its own.
