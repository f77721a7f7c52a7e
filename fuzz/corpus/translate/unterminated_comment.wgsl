/* outer /* inner */ still open
@compute @workgroup_size(1) fn main() {}
