// The source of the target that owns a precompiled header: the header is built for it, and the
// targets that use the header reuse it.
