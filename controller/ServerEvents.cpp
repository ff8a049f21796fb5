// Filled by the event decoding.
