// A program that holds one layer of the program whole and nothing above it:
// it links only while the layer calls nothing of the layers above.
int main() { return 0; }
