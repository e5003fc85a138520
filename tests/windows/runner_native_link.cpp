// Linked with the whole of the runner's native side; it only has to link.
int main() { return 0; }
