// Anchor for the shared test-support library.
