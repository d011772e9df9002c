// tovix-servicio: the development service as a standalone program.
int main() { return 0; }
