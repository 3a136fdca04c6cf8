# Sourced by the chain scripts: ca_database SERIAL writes, in the current
# folder, the configuration (ca.cnf) and database of `openssl ca`, the one
# command that sets a certificate's dates to the second and in the past.
ca_database() {
    cat >ca.cnf <<X
[ca]
default_ca = ca_section
[ca_section]
database = index.txt
new_certs_dir = .
serial = serial.txt
policy = policy_any
unique_subject = no
[policy_any]
commonName = supplied
X
    : >index.txt
    echo "$1" >serial.txt
}
