// Interim definitions of calls into subsystems that are still being built. Each one is removed when
// its subsystem supplies the real definition; none of them may remain in a release.
