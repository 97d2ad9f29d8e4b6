// Marks what libtesk_eq.so exports; everything else has hidden visibility. The committed list in
// exports.txt is the authority (the link's version script is made from it).
#pragma once

#define TESK_EQ_EXPORT __attribute__((visibility("default")))
