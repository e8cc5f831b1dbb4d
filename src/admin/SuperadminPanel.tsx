import { useCallback, useEffect, useState } from 'react';
import type { Dispatch, FormEvent, SetStateAction } from 'react';
import { Building2, Plus, RefreshCw, ShieldCheck, SquarePen, Trash2, X } from 'lucide-react';
import { apiClient } from '../core/apiClient';
import { NoticeStrip } from './NoticeStrip';
import { emptyNotice, runWithNotice } from './notices';
import {
  buildOrganizationCreateRequest,
  buildOrganizationUpdateRequest,
  deleteOrganizationQuestion,
  listFromReply,
  recordPath,
} from './requests';
import { cardClass, inputClass, labelClass } from './styles';
import type { Notice, Organization, OrganizationCreateRequest } from './types';

const emptyCreateFields: OrganizationCreateRequest = {
  organizationName: '',
  cpfCnpj: '',
  adminName: '',
  adminEmail: '',
  adminPassword: '',
};

/** The service-wide administrator's view of every organisation: list, create, reset, remove. */
export function SuperadminPanel() {
  const [organizations, setOrganizations] = useState<Organization[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<Organization | null>(null);
  const [resetField, setResetField] = useState('');
  const [notice, setNotice] = useState<Notice>(emptyNotice);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [createFields, setCreateFields] = useState<OrganizationCreateRequest>(emptyCreateFields);

  const loadOrganizations = useCallback(async () => {
    setLoading(true);
    try {
      const reply = await apiClient.get<Organization[]>('/organizations/all');
      setOrganizations(listFromReply<Organization>(reply.data));
    } catch (failure) {
      console.error('Falha ao carregar as organizações', failure);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadOrganizations();
  }, [loadOrganizations]);

  const selectOrganization = (organization: Organization) => {
    setSelected(organization);
    setResetField('');
    setNotice(emptyNotice);
  };

  const updateOrganization = async (event: FormEvent) => {
    event.preventDefault();
    if (!selected) return;
    await runWithNotice(setNotice, { success: 'Organização atualizada com sucesso!', failure: 'Erro ao atualizar organização' }, async () => {
      await apiClient.put(recordPath('/organizations/', selected._id), buildOrganizationUpdateRequest(resetField));
      setResetField('');
      void loadOrganizations();
    });
  };

  const createOrganization = async (event: FormEvent) => {
    event.preventDefault();
    await runWithNotice(setNotice, { success: 'Organização criada com sucesso!', failure: 'Erro ao criar organização' }, async () => {
      await apiClient.post('/organizations/superadmin-create', buildOrganizationCreateRequest(createFields));
      await loadOrganizations();
      setDialogOpen(false);
      setCreateFields(emptyCreateFields);
    });
  };

  const deleteOrganization = async () => {
    if (!selected) return;
    if (!window.confirm(deleteOrganizationQuestion(selected.name))) return;
    await runWithNotice(
      setNotice,
      { success: 'Organização e dados vinculados removidos com sucesso!', failure: 'Erro ao remover organização' },
      async () => {
        await apiClient.delete(recordPath('/organizations/', selected._id));
        setSelected(null);
        await loadOrganizations();
      },
    );
  };

  return (
    <div className="h-full overflow-y-auto bg-darkBg p-8">
      <div className="max-w-6xl mx-auto">
        <header className="flex items-center justify-between gap-4 mb-6">
          <h1 className="flex items-center gap-3 text-2xl font-bold text-slate-100">
            <ShieldCheck size={26} className="text-yellow-400" />
            Painel Superadmin (SA)
          </h1>
          <div className="flex items-center gap-2">
            <button
              type="button"
              onClick={() => setDialogOpen(true)}
              className="flex items-center gap-1.5 rounded-lg bg-blue-600 hover:bg-blue-500 px-3 py-1.5 text-xs font-medium text-white"
            >
              <Plus size={14} />
              Nova Organização
            </button>
            <button
              type="button"
              onClick={() => void loadOrganizations()}
              disabled={loading}
              className="flex items-center gap-1.5 rounded-lg border border-darkBorder bg-slate-800 hover:bg-slate-700 px-3 py-1.5 text-xs font-medium text-slate-300 disabled:opacity-60"
            >
              <RefreshCw size={14} className={loading ? 'animate-spin' : ''} />
              Atualizar Lista
            </button>
          </div>
        </header>

        <NoticeStrip notice={notice} />

        <div className="grid grid-cols-1 lg:grid-cols-3 gap-6">
          <OrganizationsTable organizations={organizations} selectedId={selected?._id} onSelect={selectOrganization} />
          <aside className={`${cardClass} !p-5 self-start`}>
            {selected ? (
              <OrganizationManageForm
                organization={selected}
                notice={notice}
                resetField={resetField}
                onResetFieldChange={setResetField}
                onSubmit={updateOrganization}
                onDelete={() => void deleteOrganization()}
              />
            ) : null}
          </aside>
        </div>
      </div>

      {dialogOpen ? (
        <NewOrganizationDialog
          fields={createFields}
          onFieldsChange={setCreateFields}
          onClose={() => setDialogOpen(false)}
          onSubmit={createOrganization}
        />
      ) : null}
    </div>
  );
}

interface OrganizationsTableProps {
  organizations: Organization[];
  selectedId: string | undefined;
  onSelect: (organization: Organization) => void;
}

export function OrganizationsTable({ organizations, selectedId, onSelect }: OrganizationsTableProps) {
  return (
    <section className="lg:col-span-2 self-start bg-darkSidebar border border-darkBorder rounded-xl shadow-lg overflow-hidden">
      <div className="px-5 py-3 border-b border-darkBorder text-xs font-semibold uppercase tracking-wide text-slate-400">
        Organizações Cadastradas ({organizations.length})
      </div>
      <div className="overflow-x-auto">
        <table className="w-full text-sm">
          <thead className="text-xs text-slate-400">
            <tr className="border-b border-darkBorder">
              <th className="text-left font-medium px-5 py-2.5">Empresa</th>
              <th className="text-left font-medium px-5 py-2.5">CPF/CNPJ</th>
              <th className="text-right font-medium px-5 py-2.5">Ação</th>
            </tr>
          </thead>
          <tbody className="divide-y divide-darkBorder">
            {organizations.map((organization, index) => {
              const isSelected = selectedId !== undefined && organization._id === selectedId;
              return (
                <tr
                  key={organization._id ?? index}
                  onClick={() => onSelect(organization)}
                  className={`cursor-pointer ${isSelected ? 'bg-blue-500/10' : 'hover:bg-darkBg/40'}`}
                >
                  <td className="px-5 py-3">
                    <div className="font-semibold text-slate-100">{organization.name}</div>
                    <div className="text-[10px] font-mono text-slate-500">{organization.organizationKey}</div>
                  </td>
                  <td className="px-5 py-3 font-mono text-slate-300">{organization.cpfCnpj}</td>
                  <td className="px-5 py-3 text-right">
                    <button
                      type="button"
                      aria-label="Gerenciar"
                      onClick={(event) => {
                        event.stopPropagation();
                        onSelect(organization);
                      }}
                      className="rounded p-1.5 text-slate-400 hover:bg-blue-500/10 hover:text-blue-400"
                    >
                      <SquarePen size={16} />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

interface OrganizationManageFormProps {
  organization: Organization;
  notice: Notice;
  resetField: string;
  onResetFieldChange: (value: string) => void;
  onSubmit: (event: FormEvent) => void;
  onDelete: () => void;
}

export function OrganizationManageForm({
  organization,
  notice,
  resetField,
  onResetFieldChange,
  onSubmit,
  onDelete,
}: OrganizationManageFormProps) {
  return (
    <form onSubmit={onSubmit}>
      <h2 className="flex items-center gap-2 pb-3 mb-4 border-b border-darkBorder text-base font-semibold text-slate-100">
        <Building2 size={18} className="text-blue-400" />
        <span>Gerenciar: {organization.name}</span>
      </h2>
      <NoticeStrip notice={notice} compact />
      <div className="border-t border-darkBorder pt-4 mb-4">
        <label htmlFor="reset-admin-password" className={labelClass}>
          Redefinir Senha do Admin
        </label>
        <input
          id="reset-admin-password"
          type="password"
          className={inputClass}
          value={resetField}
          onChange={(e) => onResetFieldChange(e.target.value)}
          placeholder="Nova senha para o admin"
          autoComplete="new-password"
        />
      </div>
      <button
        type="submit"
        className="w-full rounded-lg bg-blue-600 hover:bg-blue-500 px-4 py-2 text-sm font-medium text-white mb-2"
      >
        Salvar Alterações
      </button>
      <button
        type="button"
        onClick={onDelete}
        className="w-full flex items-center justify-center gap-2 rounded-lg bg-red-600 hover:bg-red-500 px-4 py-2 text-sm font-medium text-white"
      >
        <Trash2 size={16} />
        Remover Organização e Dados
      </button>
    </form>
  );
}

interface NewOrganizationDialogProps {
  fields: OrganizationCreateRequest;
  onFieldsChange: Dispatch<SetStateAction<OrganizationCreateRequest>>;
  onClose: () => void;
  onSubmit: (event: FormEvent) => void;
}

const createInputs: { field: keyof OrganizationCreateRequest; placeholder: string; type: string }[] = [
  { field: 'organizationName', placeholder: 'Nome da Empresa', type: 'text' },
  { field: 'cpfCnpj', placeholder: 'CPF ou CNPJ', type: 'text' },
  { field: 'adminName', placeholder: 'Nome do Administrador', type: 'text' },
  { field: 'adminEmail', placeholder: 'E-mail do Administrador', type: 'email' },
  { field: 'adminPassword', placeholder: 'Senha inicial', type: 'password' },
];

export function NewOrganizationDialog({ fields, onFieldsChange, onClose, onSubmit }: NewOrganizationDialogProps) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="new-organization-title"
        className="w-full max-w-md bg-darkSidebar border border-darkBorder rounded-xl shadow-2xl p-6"
      >
        <div className="flex items-center justify-between mb-4">
          <h2 id="new-organization-title" className="text-lg font-semibold text-slate-100">
            Nova Organização
          </h2>
          <button
            type="button"
            aria-label="Fechar"
            onClick={onClose}
            className="rounded p-1 text-slate-400 hover:bg-darkBg hover:text-slate-200"
          >
            <X size={18} />
          </button>
        </div>
        <form onSubmit={onSubmit} className="space-y-3 text-sm">
          {createInputs.map(({ field, placeholder, type }) => (
            <input
              key={field}
              type={type}
              className={inputClass}
              value={fields[field]}
              onChange={(e) => {
                const value = e.target.value;
                onFieldsChange((current) => ({ ...current, [field]: value }));
              }}
              placeholder={placeholder}
              autoComplete={type === 'password' ? 'new-password' : 'off'}
              required
            />
          ))}
          <button
            type="submit"
            className="w-full rounded-lg bg-blue-600 hover:bg-blue-500 px-4 py-2 text-sm font-medium text-white"
          >
            Criar Organização
          </button>
        </form>
      </div>
    </div>
  );
}
