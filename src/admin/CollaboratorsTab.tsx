import type { Dispatch, FormEvent, SetStateAction } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { apiClient, apiErrorMessage } from '../core/apiClient';
import { LabeledInput } from './LabeledInput';
import { NoticeStrip } from './NoticeStrip';
import { runWithNotice } from './notices';
import { buildNewCollaboratorRequest, recordPath } from './requests';
import type { NewCollaboratorFields } from './requests';
import { cardClass, cardHeadingClass, primaryButtonClass } from './styles';
import type { Collaborator, Notice } from './types';

interface CollaboratorsTabProps {
  collaborators: Collaborator[];
  fields: NewCollaboratorFields;
  onFieldsChange: Dispatch<SetStateAction<NewCollaboratorFields>>;
  notice: Notice;
  onNotice: (notice: Notice) => void;
  onChanged: () => Promise<void>;
}

const administratorRoles = new Set(['ADMIN', 'SUPERADMIN']);

export function CollaboratorsTab({ collaborators, fields, onFieldsChange, notice, onNotice, onChanged }: CollaboratorsTabProps) {
  const setField = (name: keyof NewCollaboratorFields, value: string) =>
    onFieldsChange((current) => ({ ...current, [name]: value }));

  const addCollaborator = async (event: FormEvent) => {
    event.preventDefault();
    await runWithNotice(onNotice, { success: 'Colaborador adicionado!', failure: 'Erro ao adicionar colaborador' }, async () => {
      await apiClient.post('/users', buildNewCollaboratorRequest(fields));
      onFieldsChange({ name: '', email: '', password: '' });
      void onChanged();
    });
  };

  const removeCollaborator = async (id: string) => {
    if (!window.confirm('Deseja realmente remover este colaborador?')) return;
    try {
      await apiClient.delete(recordPath('/users/', id));
      void onChanged();
    } catch (failure) {
      window.alert(apiErrorMessage(failure, 'Erro ao remover colaborador'));
    }
  };

  return (
    <div className="space-y-6">
      <section className={cardClass}>
        <h2 className={cardHeadingClass}>
          <Plus size={20} className="text-blue-400" />
          Novo Colaborador
        </h2>
        <NoticeStrip notice={notice} />
        <form onSubmit={addCollaborator} className="grid grid-cols-1 md:grid-cols-3 gap-4">
          <LabeledInput
            id="new-collaborator-name"
            label="Nome"
            type="text"
            value={fields.name}
            onChange={(e) => setField('name', e.target.value)}
            placeholder="Nome do colaborador"
            required
          />
          <LabeledInput
            id="new-collaborator-email"
            label="E-mail Corporativo"
            type="email"
            value={fields.email}
            onChange={(e) => setField('email', e.target.value)}
            placeholder="colaborador@suaempresa.com.br"
            required
          />
          <LabeledInput
            id="new-collaborator-password"
            label="Senha Inicial"
            type="password"
            value={fields.password}
            onChange={(e) => setField('password', e.target.value)}
            placeholder="Mínimo 6 caracteres"
            autoComplete="new-password"
            required
          />
          <button type="submit" className={`${primaryButtonClass} md:col-span-3`}>
            Cadastrar Colaborador
          </button>
        </form>
      </section>

      <section className="bg-darkSidebar border border-darkBorder rounded-xl shadow-lg overflow-hidden">
        <table className="w-full text-sm">
          <thead className="bg-darkBg/60 text-xs uppercase text-slate-400">
            <tr>
              <th className="text-left font-medium px-4 py-3">Nome</th>
              <th className="text-left font-medium px-4 py-3">E-mail</th>
              <th className="text-left font-medium px-4 py-3">Função</th>
              <th className="text-right font-medium px-4 py-3">Ação</th>
            </tr>
          </thead>
          <tbody className="divide-y divide-darkBorder">
            {collaborators.map((collaborator, index) => (
              <tr key={collaborator._id ?? index} className="hover:bg-slate-700/40">
                <td className="px-4 py-3 font-medium text-slate-100">{collaborator.name}</td>
                <td className="px-4 py-3 text-slate-300">{collaborator.email}</td>
                <td className="px-4 py-3">
                  <span className="rounded bg-darkBg px-2 py-0.5 text-xs text-slate-400">{collaborator.role}</span>
                </td>
                <td className="px-4 py-3 text-right">
                  {administratorRoles.has(collaborator.role) ? null : (
                    <button
                      type="button"
                      title="Remover colaborador"
                      aria-label="Remover colaborador"
                      onClick={() => void removeCollaborator(collaborator._id)}
                      className="rounded p-1.5 text-red-400 hover:bg-red-500/10 hover:text-red-300"
                    >
                      <Trash2 size={16} />
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}
