// PLACEHOLDER: the command line of zyn.
int main() { return 0; }
