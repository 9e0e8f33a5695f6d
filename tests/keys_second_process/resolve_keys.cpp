// A second process for the persistent keys: it loads the driver library of its own folder (the
// working directory), configures the roots it is given and resolves keys made by another
// process. For each key line it writes one line: the status code, the entity and the name of
// the instance found, and the key it makes of that instance, separated by tabs.
//
//   vekorv_keys_second_process <parameter text> <keys file> <answers file>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "host/client.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vekorv_keys_second_process <parameter> <keys> <answers>\n";
    return 2;
  }
  std::string error;
  std::unique_ptr<vekhost::Client> client = vekhost::Client::Open(".", &error);
  if (!client) {
    std::cerr << error << "\n";
    return 3;
  }
  if (client->Init(0).code != 0 || client->Create().code != 0 ||
      client->SetParameter(argv[1]).code != 0 || client->Initialize().code != 0)
    return 4;
  std::ifstream keys(argv[2], std::ios::binary);
  std::ofstream answers(argv[3], std::ios::binary);
  for (std::string key; std::getline(keys, key);) {
    vekhost::Reference found;
    const vekhost::Result result = client->GetInstanceByKey(key, &found);
    std::string again;
    if (found) client->GetPersistentKey(found, &again);
    answers << result.code << "\t" << (found ? found.entity() : "") << "\t"
            << (found ? found.name() : "") << "\t" << again << "\n";
  }
  client->Delete();
  return answers.good() ? 0 : 5;
}
