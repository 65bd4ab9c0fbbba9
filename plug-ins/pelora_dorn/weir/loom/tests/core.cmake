# Tests of the loom core.
