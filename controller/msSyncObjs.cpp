// Filled by the kernel-object classes.
