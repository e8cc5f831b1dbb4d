namespace vyk { int placeholder() { return 0; } }
