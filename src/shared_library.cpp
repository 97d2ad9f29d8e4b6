// libtesk_eq.so takes its whole contents from the layers' archives; CMake needs one source of its
// own.
